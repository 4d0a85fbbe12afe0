/*
 * Checks the decision whether a command may run for a given window and page origin. A table of
 * cases goes through check, whose result is empty for an allowed command and an error text for a
 * refused one; the other tests look at the allow entries, the manifests and the pattern matching.
 * The counts are exact, so adding a command or a manifest means changing them here too.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace brimo::shell {
namespace {

TEST(Gate, Decisions) {
  const Authority& a = authority();
  struct Case {
    std::string key, window;
    bool local;
    bool allowed;
  };
  // Rows for one command differ in window or origin, so a failure points at the rule that broke.
  // Unknown names and a name in the wrong letter case must be refused as well: what is not granted
  // is denied.
  std::vector<Case> cases = {
      {"execute_action", "main", true, true},
      {"execute_action", "main", false, false},  // a remote page in "main" reaches nothing
      {"data_get", "tiktok-capture", true, false},
      {"browser_capture_forward", "main", true, false},
      {"browser_capture_forward", "tiktok-capture", true, false},
      {"game_relay", "main", true, true},
      {"no_such_command", "main", true, false},
      {"Execute_action", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_size", "tiktok-capture", true, false},
      {"plugin:window|set_title", "main", true, true},
      {"plugin:window|set_title", "tiktok-capture", true, false},
      {"plugin:window|set_focus", "tiktok-capture", true, true},
      {"plugin:window|set_focus", "tiktok-capture", false, false},
      {"plugin:window|set_focus", "main", true, false},
      {"plugin:window|close", "tiktok-capture", true, true},
      {"plugin:window|show", "tiktok-capture", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|emit", "tiktok-capture", true, true},
      {"plugin:store|get", "main", true, true},
      {"plugin:store|get", "tiktok-capture", true, false},
      {"plugin:updater|download_and_install", "main", true, true},
      {"plugin:window-state|restore_state", "main", true, true},
      {"execute_action", "other-window", true, false},
      {"plugin:event|listen", "other-window", true, false},
  };
  for (const auto& c : cases) {
    auto r = a.check(c.key, c.window, c.window, c.local);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.key << " from " << c.window << (c.local ? " local" : " remote");
    if (r) {
      EXPECT_EQ(*r, "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(Gate, StoreCommandsHaveTwoEntriesForMain) {
  const auto& allowed = authority().allowed();
  // Two grants of the same command are kept as separate entries instead of being merged into one.
  EXPECT_EQ(allowed.at("plugin:store|get").size(), 2u);
  EXPECT_EQ(allowed.at("plugin:store|keys").size(), 1u);
  EXPECT_EQ(allowed.at("plugin:window|show").size(), 2u);  // one per window
  // With no deny entry present, a refusal in the table above means that no allow entry matched.
  EXPECT_TRUE(authority().denied().empty());
}

TEST(Gate, ApplicationManifestHasAllowAndDenyPerCommand) {
  const Manifest& app = manifests().front();
  // One allow and one deny permission for each of 87 commands makes 174; the default set holds 86,
  // one fewer than there are commands.
  EXPECT_EQ(app.permissions.size(), 2 * 87u);
  EXPECT_EQ(app.permissions.at("allow-ark-profile-read").allow, std::vector<std::string>{"ark_profile_read"});
  EXPECT_EQ(app.permissions.at("deny-ark-profile-read").deny, std::vector<std::string>{"ark_profile_read"});
  EXPECT_EQ(app.default_set->permissions.size(), 86u);
  EXPECT_EQ(manifests().size(), 14u);
}

TEST(Glob, Patterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  // A question mark stands for exactly one character, and a pattern must cover the whole text.
  EXPECT_FALSE(glob_match("m?in", "maain"));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace brimo::shell
