// The ini merge of the server's settings and the reading of SteamCMD's output lines.
#include "ark/ark_server_files.hpp"

#include <gtest/gtest.h>

#include "ark/steamcmd.hpp"

namespace brimo::ark {
namespace {

// Each row merges the same profile into another existing text and searches the result for
// substrings, so a row pins only the parts it names. The three values set here differ from row to
// row only in where they land; the ports 7777 and 27015 are not set by the test.
TEST(GameUserSettings, MergeKeepsForeignLinesAndOwnsItsKeys) {
  ArkProfile p = default_profile();
  p.server_name = "Night";
  p.admin_password = "adm";
  p.max_players = 42;
  struct Case {
    const char* name;
    std::string existing;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"empty file gets every section",
       "",
       {"[ServerSettings]\nServerPassword=\nServerAdminPassword=adm\n",
        "[SessionSettings]\nSessionName=Night\n", "[/Script/Engine.GameSession]\nMaxPlayers=42\n"},
       {}},
      {"foreign keys, sections and comments stay in place",
       "; "
       "comment\n[ServerSettings]\nAllowFlyerCarryPvE=True\n\n[ShooterGameMode]\nBabyMatureSpeedMultiplier="
       "4\n",
       {"; comment\n[ServerSettings]\nAllowFlyerCarryPvE=True\n",
        "[ShooterGameMode]\nBabyMatureSpeedMultiplier=4\n"},
       {}},
      {"owned keys replaced in place, case-insensitively, duplicates dropped",
       "[sessionsettings]\nsessionname=Old\nPort=1\nSessionName=Older\n",
       {"[sessionsettings]\nSessionName=Night\nPort=7777\nQueryPort=27015\n"},
       {"Old", "Port=1"}},
      {"CRLF lines are read as lines",
       "[ServerSettings]\r\nServerAdminPassword=old\r\n",
       {"ServerAdminPassword=adm\n"},
       {"old", "\r"}},
      {"stray carriage returns end a line too", "[Other]\r\r\nA=b\r\r\n", {"[Other]\nA=b\n"}, {"\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = merge_game_user_settings(c.existing, p);
    for (const auto& s : c.present) EXPECT_NE(out.find(s), std::string::npos) << s << " in\n" << out;
    // The search matches anywhere in the text, so the absent "Old" also rules out the duplicate's
    // value "Older".
    for (const auto& s : c.absent) EXPECT_EQ(out.find(s), std::string::npos) << s << " in\n" << out;
    // A merge that added its keys or a blank line on every run could pass the searches above, but
    // it would fail here.
    EXPECT_EQ(merge_game_user_settings(out, p), out) << "merging again changes nothing";
  }
}

TEST(SteamCmdLines, ReadAsTheirOutcome) {
  struct Case {
    const char* line;
    SteamLine kind;
    // Whole percent for a Progress line, -1 for every other kind.
    int pct;
  };
  // The percentage is cut, not rounded up, to a whole number: 45.32 gives 45. A figure past the
  // range is held at 100, as 99999999999.0 shows. A progress line with no number is Other, so it
  // cannot be mistaken for zero percent. The ERROR! lines are told apart by the reason in
  // brackets.
  const std::vector<Case> cases = {
      {"Success! App '376030' fully installed.", SteamLine::Success, -1},
      {"Success! App '376030' already up to date.", SteamLine::Success, -1},
      {"ERROR! Failed to install app '376030' (No subscription)", SteamLine::Denied, -1},
      {"ERROR! Failed to install app '376030' (No Connection)", SteamLine::NoConnection, -1},
      {"Error! App '376030' state is 0x202 after update job.", SteamLine::StateError, -1},
      {" Update state (0x61) downloading, progress: 45.32 (9124 / 20132)", SteamLine::Progress, 45},
      {" Update state (0x81) verifying update, progress: 100.00 (1 / 1)", SteamLine::Progress, 100},
      {" Update state (0x61) downloading, progress: 99999999999.0 (1 / 1)", SteamLine::Progress, 100},
      {" Update state (0x61) downloading, progress: (1 / 1)", SteamLine::Other, -1},
      {"Connecting anonymously to Steam Public...OK", SteamLine::Other, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto info = classify_steamcmd_line(c.line);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.pct, c.pct);
  }
}

}  // namespace
}  // namespace brimo::ark
