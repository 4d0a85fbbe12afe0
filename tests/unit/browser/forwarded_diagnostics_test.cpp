/*
 * Follows a capture diagnostic from its JSON form to a line in browser-capture.log.
 * read_capture_payload turns the JSON into a BrowserCapturePayload or an error, and
 * accept_capture_payload checks the window name, the payload and a limiter callback before it
 * logs. DiagnosticLimiter gets its clock as a callable, so the tests move time by changing a
 * variable instead of waiting. The last test looks the forward command up in its table and binds
 * arguments through it.
 */
#include "browser/forwarded_diagnostics.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "browser/commands.hpp"
#include "support/test_app.hpp"

namespace brimo::browser {
namespace {

// The array form is positional: session, username, kind, data, with exactly four strings. The
// object form takes its keys in any order and ignores extra ones, while the array form refuses a
// fifth element. An empty username is a valid value, a null one is not.
TEST(CapturePayloadReading, ObjectAndArrayFormsAndTheirErrors) {
  BrowserCapturePayload want{"s1", "", "diag-dom", "d"};
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"session":"s1","username":"","kind":"diag-dom","data":"d"})", true},
      {R"({"data":"d","kind":"diag-dom","username":"","session":"s1","extra":{"deep":[1,2]}})", true},
      {R"(["s1","","diag-dom","d"])", true},
      {R"({"session":"s1","username":"","kind":"diag-dom"})", false},  // no data
      {R"({"session":"s1","username":null,"kind":"diag-dom","data":"d"})", false},
      {R"({"session":"s1","username":"","kind":"diag-dom","data":5})", false},
      {R"({"Session":"s1","username":"","kind":"diag-dom","data":"d"})", false},  // keys are case-sensitive
      {R"(["s1","","diag-dom"])", false},
      {R"(["s1","","diag-dom","d","e"])", false},
      {R"(["s1","",7,"d"])", false},
      {R"("s1")", false},
  };
  for (const auto& c : cases) {
    // Each case is well-formed JSON, so a refusal here comes from the reader and not from
    // json::parse.
    auto r = read_capture_payload(json::parse(c.json));
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    if (c.ok && r) {
      EXPECT_EQ(*r, want) << c.json;
    }
  }
}

TEST(DiagnosticLimiter, FixedWindowOfEightPerTenSeconds) {
  std::uint64_t now = 1'700'000'000'000;
  // The clock lambda holds now by reference, so adding to now is all it takes to advance the
  // limiter's time.
  DiagnosticLimiter limiter([&] { return now; });
  // (advance by, expected answer)
  struct Step {
    std::uint64_t advance;
    bool allowed;
  } steps[] = {
      {0, true},      {1, true}, {1, true}, {1, true},
      {1, true},      {1, true}, {1, true}, {1, true},  // 8 in the window
      {1, false},                                       // the 9th is refused
      {9'000, false},                                   // 9,008 ms after the start: still the same window
      {992, true},                                      // exactly 10,000 ms after the start: a new one
      {0, true},      {0, true}, {0, true}, {0, true},
      {0, true},      {0, true}, {0, true}, {0, false},
  };
  // The steps share one limiter and build on each other, so a step inserted in the middle shifts
  // the offsets of those after it. The step that advances 992 is the first of the new window,
  // seven more at the same instant fill it, and the last one is refused.
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    now += steps[i].advance;
    EXPECT_EQ(limiter.allow(), steps[i].allowed) << "step " << i;
  }
  // A clock set back during a full window opens a new window at once.
  now -= 60'000;
  // The steps above end with a full window, so only a newly opened one can let this call through.
  EXPECT_TRUE(limiter.allow());
  // A clock that reads 0 (before 1970) always opens a new window: 0 means "no window yet".
  DiagnosticLimiter zero([] { return std::uint64_t{0}; });
  // Twenty calls are well over the eight a single window would grant.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(zero.allow());
}

// Each refused row breaks one rule only, so its error text shows which rule answered. The accepted
// rows sit on the limits: 64 characters of session and 1024 of data pass, 65 and 1025 do not, and
// the username may be empty.
TEST(CapturePayloadAcceptance, RulesInTheirOrderAndTheLoggedLine) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  int asked = 0;
  bool grant = true;
  // Counting the calls shows that a payload refused by an earlier rule never reaches the limiter,
  // and so uses up none of its quota.
  auto allow = [&] {
    ++asked;
    return grant;
  };
  auto p = [](std::string session, std::string user, std::string kind, std::string data) {
    return BrowserCapturePayload{std::move(session), std::move(user), std::move(kind), std::move(data)};
  };
  struct Case {
    const char* window;
    BrowserCapturePayload payload;
    const char* error;  // nullptr: accepted
    bool asks_limiter;
  } cases[] = {
      {"main", p("s", "u", "diag-dom", "x"), "janela de captura invalida", false},
      {"tiktok-capture", p("", "u", "diag-dom", "x"), "diagnostico de captura invalido", false},
      {"tiktok-capture", p(std::string(65, 's'), "u", "diag-dom", "x"), "diagnostico de captura invalido",
       false},
      {"tiktok-capture", p("s", std::string(65, 'u'), "diag-dom", "x"), "diagnostico de captura invalido",
       false},
      {"tiktok-capture", p("s", "u", std::string(25, 'k'), "x"), "diagnostico de captura invalido", false},
      {"tiktok-capture", p("s", "u", "diag-dom", std::string(1025, 'd')), "diagnostico de captura invalido",
       false},
      {"tiktok-capture", p("s", "u", "Diag-dom", "x"), "tipo de captura remota nao permitido", false},
      {"tiktok-capture", p("s", "u", "diag-unknown", "x"), "tipo de captura remota nao permitido", false},
      {"tiktok-capture", p(std::string(64, 's'), "", "diag-heartbeat", std::string(1024, 'd')), nullptr,
       true},
      {"tiktok-capture", p("s", "u", "diag-visibility", "x"), nullptr, true},
  };
  for (const auto& c : cases) {
    // The counter is shared by the whole test, so it has to start again from zero for each case.
    asked = 0;
    auto r = accept_capture_payload(app, c.window, c.payload, allow);
    // Success is mapped to an empty string so that accepted and refused cases fit one comparison.
    EXPECT_EQ(r ? std::string() : r.error(), c.error ? c.error : "") << c.payload.kind;
    EXPECT_EQ(asked, c.asks_limiter ? 1 : 0) << c.payload.kind;
  }
  // This payload passes the other rules, which leaves the limiter's answer as the only ground for
  // refusal.
  grant = false;
  auto limited = accept_capture_payload(app, "tiktok-capture", p("s", "u", "diag-load", "x"), allow);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "limite de diagnostico de captura excedido");

  // 300 characters of two bytes each: the first 256 characters are logged, whole.
  grant = true;
  // In UTF-8 this makes 600 bytes, under the 1024 limit, so the payload is accepted and only the
  // logged text is shortened. Cutting at 256 bytes instead of characters would leave just 128 of
  // them.
  std::string data;
  for (int i = 0; i < 300; ++i) data += "é";
  ASSERT_TRUE(accept_capture_payload(app, "tiktok-capture", p("s", "u", "diag-boot", data), allow));
  // The log is read straight after the call, so the line must have reached the file by the time
  // accept_capture_payload returns.
  std::ifstream in(dir.path() / "browser-capture.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);  // two accepted above, and this one
  std::string want;
  for (int i = 0; i < 256; ++i) want += "é";
  // Only the end of the line is compared, because what comes before the closing bracket is not
  // fixed by this test.
  EXPECT_TRUE(lines.back().ends_with("] [webview-js] diag-boot " + want)) << lines.back();
  EXPECT_TRUE(lines[1].ends_with("] [webview-js] diag-visibility x")) << lines[1];
}

// The command's argument binding is the payload reader: a payload it cannot read never reaches the
// rules, and its reason is the reader's.
TEST(CapturePayloadReading, IsTheBindingOfTheForwardCommand) {
  shell::CommandTable t;
  commands::register_browser_capture_commands(t);
  const shell::CommandEntry* entry = t.find("browser_capture_forward");
  ASSERT_TRUE(entry);
  test::FakeApp app;
  EXPECT_EQ(shell::bind_arguments(*entry, app, json{{"payload", json::array({"s1", "", "diag-dom", "d"})}}),
            std::nullopt);
  // Username, kind and data are all absent here; the error names only the first of them in field
  // order.
  EXPECT_EQ(shell::bind_arguments(*entry, app, json{{"payload", json{{"session", "s1"}}}}),
            "invalid args `payload` for command `browser_capture_forward`: missing field `username`");
}

}  // namespace
}  // namespace brimo::browser
