/*
 * Checks how server addresses are read from environment variables, validated and reduced to bare
 * origins. Tests pass fake_env in place of the real environment, and it looks names up in the
 * shared map g_env that each test fills. Failures come back as the text of a UI message, so the
 * tests parse that text and compare its code and parameters instead of its wording. The fixture
 * empties the map and silences the message sink before each test, then restores the hooks
 * afterwards.
 */
#include "session/server_config.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/ui_message.hpp"

namespace brimo {
namespace {

// Shared by the whole file because fake_env receives nothing but the variable's name.
std::map<std::string, std::string> g_env;
// An absent name gives nullopt, while a name set to blanks gives those blanks, so the code under
// test has to treat blanks as unset by itself.
std::optional<std::string> fake_env(const char* name) {
  auto it = g_env.find(name);
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

// Text that is no UI message gives a readable marker instead of dereferencing an empty result, so
// the comparison fails with a clear output.
std::string code_of(const std::string& text) {
  auto rec = parse_ui_message_text(text);
  return rec ? (*rec)["code"].get<std::string>() : "<not a ui-message>";
}

class OriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_env.clear();
    ui_message_detail::set_sink([](std::string_view) {});
  }
  void TearDown() override { ui_message_detail::reset_hooks(); }
};

TEST_F(OriginTest, ValidationTable) {
  // An `origin_or_code` that starts with "rust." is an expected error code, anything else the
  // expected origin; `loopback` is compared only on success.
  struct Case {
    std::string value;
    std::string origin_or_code;
    bool loopback = false;
  };
  std::vector<Case> cases = {
      {"https://live.example.com", "https://live.example.com"},
      {"https://live.example.com/", "https://live.example.com"},
      {"  https://live.example.com  ", "https://live.example.com"},
      // no-break space, em space, ideographic space: white space too
      {"\xC2\xA0https://live.example.com\xE2\x80\x83\xE3\x80\x80", "https://live.example.com"},
      {"HTTP://LocalHost:8080", "http://localhost:8080", true},
      {"http://[::1]:8080", "http://[::1]:8080", true},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000", true},
      {"https://live.example.com:443", "https://live.example.com"},
      {"http://localhost:80", "http://localhost", true},
      {"https://live.example.com:8443", "https://live.example.com:8443"},
      {"https://live.example.com/api", "rust.config.originOnly"},
      {"https://live.example.com?", "rust.config.originOnly"},
      {"https://live.example.com#", "rust.config.originOnly"},
      {"https://live.example.com/?a=1", "rust.config.originOnly"},
      {"https://user@live.example.com", "rust.config.credentialsNotAllowed"},
      {"https://user:pw@live.example.com", "rust.config.credentialsNotAllowed"},
      {"https://:pw@live.example.com", "rust.config.credentialsNotAllowed"},
      {"http://127.0.0.2", "rust.config.httpsRequired"},
      {"http://live.example.com", "rust.config.httpsRequired"},
      {"ftp://live.example.com", "rust.config.httpsRequired"},
      {"localhost:3000", "rust.config.originOnly"},
      {"127.0.0.1:8080", "rust.config.invalidOrigin"},
      {"not a url", "rust.config.invalidOrigin"},
      {"https://", "rust.config.invalidOrigin"},
      {"mailto:", "rust.config.hostMissing"},
  };
  for (const auto& c : cases) {
    auto r = validate_server_origin(c.value, "BRIMO_LIVE_SERVER_URL");
    if (c.origin_or_code.starts_with("rust.")) {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(code_of(r.error()), c.origin_or_code) << c.value;
      // The variable's name passed in comes back in the message, which lets the user see which
      // setting to change.
      EXPECT_EQ((*parse_ui_message_text(r.error()))["params"]["variable"], "BRIMO_LIVE_SERVER_URL");
    } else {
      ASSERT_TRUE(r) << c.value << ": " << r.error();
      EXPECT_EQ(r->origin, c.origin_or_code) << c.value;
      EXPECT_EQ(r->loopback, c.loopback) << c.value;
    }
  }
}

TEST_F(OriginTest, OnlyInvalidOriginCarriesDebugId) {
  auto bad = validate_server_origin("127.0.0.1:8080", "X");
  EXPECT_TRUE((*parse_ui_message_text(bad.error())).contains("debugId"));
  auto https = validate_server_origin("http://remote.example", "X");
  EXPECT_FALSE((*parse_ui_message_text(https.error())).contains("debugId"));
}

TEST_F(OriginTest, DefaultsAndEnvironmentOrder) {
  auto cfg = load_server_config(fake_env);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->live_http_base, builtin_live_origin());
  EXPECT_EQ(cfg->live_ws_base, "wss://" + builtin_live_origin().substr(8));
  EXPECT_FALSE(cfg->is_local);

  // One shared variable sets both the live and the content base. The socket address follows the
  // scheme, http giving ws.
  g_env["BRIMO_SERVER_URL"] = "http://localhost:3000";
  cfg = load_server_config(fake_env);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->live_http_base, "http://localhost:3000");
  EXPECT_EQ(cfg->content_http_base, "http://localhost:3000");
  EXPECT_EQ(cfg->live_ws_base, "ws://localhost:3000");
  EXPECT_TRUE(cfg->is_local);
  // Compares the dumped text, so the names and the order of the members are fixed as well.
  EXPECT_EQ(cfg->to_json().dump(),
            R"({"liveHttpBase":"http://localhost:3000","liveWsBase":"ws://localhost:3000",)"
            R"("contentHttpBase":"http://localhost:3000","isLocal":true})");

  // blanks count as unset, Unicode ones too
  for (std::string blank : {"   ", "\xC2\xA0", "\t\xE2\x80\xA8\xE3\x80\x80 "}) {
    // The shared variable is still set from above, so a blank specific one must fall through to
    // it.
    g_env["BRIMO_LIVE_SERVER_URL"] = blank;
    cfg = load_server_config(fake_env);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->live_http_base, "http://localhost:3000");
  }

  g_env["BRIMO_SERVER_URL"] = "http://remote.example";
  // Removes the blank value left by the loop, so that the live address comes from the shared
  // variable alone.
  g_env.erase("BRIMO_LIVE_SERVER_URL");
  cfg = load_server_config(fake_env);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(code_of(cfg.error()), "rust.config.httpsRequired");
  // The bad value came from BRIMO_SERVER_URL, yet the message names the specific variable for the
  // address being checked.
  EXPECT_EQ((*parse_ui_message_text(cfg.error()))["params"]["variable"], "BRIMO_LIVE_SERVER_URL");

  // With a good live address the check goes on to the content address, which still takes the
  // shared http value and fails under its own name.
  g_env["BRIMO_LIVE_SERVER_URL"] = "https://live.example.com";
  cfg = load_server_config(fake_env);
  ASSERT_FALSE(cfg);
  EXPECT_EQ((*parse_ui_message_text(cfg.error()))["params"]["variable"], "BRIMO_CONTENT_SERVER_URL");
}

TEST_F(OriginTest, SiteOriginAndJoin) {
  // Blanks are trimmed first, then all trailing slashes go, not just one.
  g_env["BRIMO_SITE_API_URL"] = "  https://site.example.com///  ";
  EXPECT_EQ(site_api_origin(fake_env), "https://site.example.com");
  g_env["BRIMO_SITE_API_URL"] = "\xE2\x80\x83https://site.example.com/\xC2\xA0";
  EXPECT_EQ(site_api_origin(fake_env), "https://site.example.com");
  // Nothing is left once the slash is removed, so this counts as unset and gives the built-in
  // origin.
  g_env["BRIMO_SITE_API_URL"] = "/";
  EXPECT_EQ(site_api_origin(fake_env), builtin_site_origin());
  g_env.erase("BRIMO_SITE_API_URL");
  // BRIMO_AUTH_URL is read when BRIMO_SITE_API_URL is absent, and the checked variant holds it to
  // the same https rule, with loopback exempt.
  g_env["BRIMO_AUTH_URL"] = "http://remote.example";
  auto checked = checked_site_api_origin(fake_env);
  ASSERT_FALSE(checked);
  EXPECT_EQ(code_of(checked.error()), "rust.config.httpsRequired");
  g_env["BRIMO_AUTH_URL"] = "http://127.0.0.1:9000/";
  EXPECT_EQ(checked_site_api_origin(fake_env).value(), "http://127.0.0.1:9000");

  // Exactly one slash joins the two parts whether or not the path brings its own, and a query
  // string passes through unchanged.
  EXPECT_EQ(join_origin_path("https://a.example", "api/live/status"), "https://a.example/api/live/status");
  EXPECT_EQ(join_origin_path("https://a.example", "/events?token=x"), "https://a.example/events?token=x");
  EXPECT_EQ(join_origin_path("https://a.example", ""), "https://a.example/");
}

}  // namespace
}  // namespace brimo
