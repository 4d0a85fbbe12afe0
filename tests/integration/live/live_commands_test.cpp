// The live link's REST commands and the gift catalogue against the live service stand-in: each request
// as the service receives it, and each answer mapped to its code.
#include <gtest/gtest.h>

#include <thread>

#include "app/command_table.hpp"
#include "browser/capture_window.hpp"
#include "core/ui_message.hpp"
#include "live/live_client.hpp"
#include "session/session.hpp"
#include "support/command_outcome.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// One live and one content stand-in per test process: the service origins are read once per process.
test::StandIn& content_stand_in();
// Built on first use and kept through a bare pointer, so no destructor runs for it at exit. Both
// origins are in the environment before the first caller gets its reference, so call this before
// anything that sends a command.
test::StandIn& stand_in() {
  static test::StandIn* s = [] {
    auto* p = new test::StandIn("live");
    setenv("BRIMO_LIVE_SERVER_URL", p->origin().c_str(), 1);
    content_stand_in();
    return p;
  }();
  return *s;
}
// Must not call stand_in() in return: that function's static is still being initialised when it
// calls this one, and re-entering such an initialiser is undefined.
test::StandIn& content_stand_in() {
  static test::StandIn* s = [] {
    auto* p = new test::StandIn("content");
    setenv("BRIMO_CONTENT_SERVER_URL", p->origin().c_str(), 1);
    return p;
  }();
  return *s;
}

// A scripted answer: a status and the body bytes as they are.
json answer(int status, const std::string& text = "") { return {{"status", status}, {"text", text}}; }
// The route is a method, one space and a path: "GET /api/live/status" splits into "GET" and
// "/api/live/status". The space is required, for without it find gives npos, npos + 1 wraps to 0,
// and both parts become the whole string.
void script(const std::string& route, const json& a) {
  auto sp = route.find(' ');
  stand_in().next(route.substr(0, sp), route.substr(sp + 1), a);
}

using test::Outcome;

// The fixture and the app hold the same AuthState, so sign_in and sign_out take effect between two
// commands without building a new app. Each test starts signed in as u1, and that token is the one
// expected in the Authorization header.
class LiveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    stand_in().reset();
    app_.states().manage(auth_);
    sign_in("u1", "tok-R");
  }
  // Replaces the whole session under the lock that guards it; the fields not set here keep their
  // defaults.
  void sign_in(const std::string& user, const std::string& token) {
    std::lock_guard l(auth_->mutex);
    Session s;
    s.access_token = token;
    s.user.id = user;
    auth_->session = s;
  }
  void sign_out() {
    std::lock_guard l(auth_->mutex);
    auth_->session.reset();
  }
  Outcome invoke(const std::string& name, const json& args, std::chrono::milliseconds timeout = 60s) {
    return test::invoke_command(app_, name, args, timeout);
  }
  // The default prefix covers the live, widget and table routes alike, so a count taken from it
  // also catches a request sent to the wrong one of them.
  std::vector<json> received(const std::string& prefix = "/api/") { return stand_in().requests_under(prefix); }

  test::FakeApp app_;
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
};

TEST_F(LiveCommands, EachRequestAsTheServiceReceivesIt) {
  stand_in();
  struct Case {
    std::string command;
    json args;
    std::string method;
    std::string path;
    std::optional<std::string> body;  // nullopt: no body and no content type
  };
  // The provider is matched exactly: "Navegador" and "navegador " both take the plain REST path,
  // and the body does not mention them. There the user name goes out as typed, spaces and @
  // included. The last target shows the query encoding: a space becomes %20, the two UTF-8 bytes
  // of ç become %C3%A7, and ~ stays as it is.
  const std::vector<Case> cases = {
      {"live_status", json::object(), "GET", "/api/live/status", std::nullopt},
      {"live_presence", json::object(), "POST", "/api/live/presence", R"({"gameId":null})"},
      {"live_presence", {{"gameId", "custom"}}, "POST", "/api/live/presence", R"({"gameId":"custom"})"},
      {"connect_live", {{"username", "@ana"}, {"gameId", "g1"}}, "POST", "/api/live/connect",
       R"({"gameId":"g1","username":"@ana"})"},
      {"connect_live", {{"username", " ana "}, {"provider", "Navegador"}}, "POST", "/api/live/connect",
       R"({"gameId":null,"username":" ana "})"},
      {"connect_live", {{"username", "ana"}, {"provider", "navegador "}}, "POST", "/api/live/connect",
       R"({"gameId":null,"username":"ana"})"},
      {"disconnect_live", json::object(), "POST", "/api/live/disconnect", std::nullopt},
      {"set_live_functions",
       {{"functions", json::parse(R"([{"videoSeparate":false,"trigger":{"type":"gift","giftId":5655},"id":"f1","videoId":null}])")}},
       "POST", "/api/live/functions",
       R"({"functions":[{"id":"f1","trigger":{"giftId":5655,"type":"gift"},"videoId":null,"videoSeparate":false}]})"},
      {"set_live_functions", {{"functions", json::array()}}, "POST", "/api/live/functions", R"({"functions":[]})"},
      {"set_live_functions", {{"functions", nullptr}}, "POST", "/api/live/functions", R"({"functions":null})"},
      {"control_widget", {{"action", "persistent-top-gifter-reset"}}, "POST", "/api/widgets/control",
       R"({"action":"persistent-top-gifter-reset"})"},
      {"update_widget_config", {{"config", json::parse(R"({"type":"live-bar","config":{"winGoal":5,"theme":"dark"}})")}},
       "POST", "/api/widgets/config", R"({"config":{"theme":"dark","winGoal":5},"type":"live-bar"})"},
      {"update_widget_config", {{"config", "just text"}}, "POST", "/api/widgets/config", R"("just text")"},
      {"update_table_config", {{"config", 5}}, "POST", "/api/table/config", "5"},
      {"update_table_config", {{"config", json::parse(R"({"title":"Mesa ç","gifts":[{"b":1,"a":2}]})")}}, "POST",
       "/api/table/config", R"({"gifts":[{"a":2,"b":1}],"title":"Mesa ç"})"},
      {"test_widgets", {{"target", "live-bar"}}, "POST", "/api/widgets/test?target=live-bar", std::nullopt},
      {"test_widgets", {{"target", ""}}, "POST", "/api/widgets/test?target=", std::nullopt},
      {"test_widgets", {{"target", "a b/&=ç~"}}, "POST", "/api/widgets/test?target=a%20b%2F%26%3D%C3%A7~", std::nullopt},
  };
  for (const auto& c : cases) {
    // Forgets the previous case's request, so that the count of one below belongs to this command
    // alone.
    stand_in().reset();
    auto o = invoke(c.command, c.args);
    EXPECT_TRUE(o.ok) << c.command << " " << c.args.dump() << ": " << o.code;
    auto got = received();
    // Has to be an ASSERT, because got[0] is read next and an empty vector has no first element.
    ASSERT_EQ(got.size(), 1u) << c.command << " " << c.args.dump();
    const auto& r = got[0];
    EXPECT_EQ(r["method"], c.method) << c.command;
    EXPECT_EQ(r["url"], c.path) << c.command;
    EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer tok-R") << c.command;
    EXPECT_FALSE(r["headers"].contains("user-agent")) << c.command;
    if (c.body) {
      EXPECT_EQ(r["body"], *c.body) << c.command << " " << c.args.dump();
      EXPECT_EQ(r["headers"].value("content-type", ""), "application/json") << c.command;
    } else {
      EXPECT_EQ(r["body"], "") << c.command;
      // A missing header reads as "" here and passes; what must not appear is a JSON content type
      // on a request without a body.
      EXPECT_NE(r["headers"].value("content-type", ""), "application/json") << c.command;
    }
  }
}

// Each case scripts one answer and runs one command against it. Success is the range 200 to 299:
// 299 passes and 300 is already a rejection. Commands that pass the service's answer on need valid
// JSON, so "null" is a value while an empty body is an error; connect_live and update_table_config
// answer null whatever a 2xx body holds.
TEST_F(LiveCommands, AnswersAndStatusesMapToTheirCodes) {
  stand_in();
  struct Case {
    std::string name;
    std::string command;
    json args;
    std::string route;
    json answer;             // the stand-in's scripted answer
    std::string code;        // empty: success
    // One column with two meanings, chosen by code. In the "presence false" row the closing false
    // is therefore the expected answer, not the debug_id flag.
    json value_or_params;    // the answered value, or the message's params
    // Compared for failures only. Of the cases below, just the 409 to test_widgets expects no
    // debug id.
    bool debug_id = true;
  };
  const json empty = json::object();
  const json ok_presence = {{"gameId", "g"}};
  // The flag "active" must be a JSON boolean: the string "true" is refused like a missing field.
  // The reason sent with a refused connect is not passed on, since the params stay empty. A 409 to
  // test_widgets has a code of its own without a status, while its other refusals share one code
  // and carry the status.
  const std::vector<Case> cases = {
      {"status null", "live_status", empty, "GET /api/live/status", answer(200, "null"), "", nullptr},
      {"status array", "live_status", empty, "GET /api/live/status", answer(200, "[3,1]"), "",
       json::parse("[3,1]")},
      {"status object re-sorted", "live_status", empty, "GET /api/live/status",
       answer(200, R"({"z":1,"connected":true})"), "", json::parse(R"({"connected":true,"z":1})")},
      {"status empty body", "live_status", empty, "GET /api/live/status", answer(200, ""),
       "rust.live.invalidStatusResponse", empty},
      {"status 503", "live_status", empty, "GET /api/live/status", answer(503, "down"),
       "rust.live.statusRejected", {{"status", 503}}},
      {"presence false", "live_presence", ok_presence, "POST /api/live/presence",
       answer(200, R"({"active":false,"x":1})"), "", false},
      {"presence true", "live_presence", ok_presence, "POST /api/live/presence",
       answer(200, R"({"active":true})"), "", true},
      {"presence as text", "live_presence", ok_presence, "POST /api/live/presence",
       answer(200, R"({"active":"true"})"), "rust.live.invalidStatusResponse", empty},
      {"presence missing", "live_presence", ok_presence, "POST /api/live/presence", answer(200, "{}"),
       "rust.live.invalidStatusResponse", empty},
      {"presence rejected", "live_presence", ok_presence, "POST /api/live/presence", answer(401, ""),
       "rust.live.statusRejected", {{"status", 401}}},
      {"connect refused with reason", "connect_live", {{"username", "ana"}}, "POST /api/live/connect",
       answer(409, R"({"error":"already watching"})"), "rust.live.connectionRejected", empty},
      {"connect refused with html", "connect_live", {{"username", "ana"}}, "POST /api/live/connect",
       {{"status", 500}, {"text", "<html>oops</html>"}, {"headers", {{"Content-Type", "text/html"}}}}, "rust.live.connectionRejected",
       empty},
      {"connect 2xx body unread", "connect_live", {{"username", "ana"}}, "POST /api/live/connect",
       answer(201, "not json"), "", nullptr},
      {"disconnect ignores a refusal", "disconnect_live", empty, "POST /api/live/disconnect",
       answer(500, ""), "", nullptr},
      {"functions 401", "set_live_functions", {{"functions", json::array()}}, "POST /api/live/functions",
       answer(401, ""), "rust.live.functionSyncRejected", {{"status", 401}}},
      {"functions empty body", "set_live_functions", {{"functions", json::array()}}, "POST /api/live/functions",
       answer(200, ""), "rust.live.invalidFunctionSyncResponse", empty},
      {"functions null answer", "set_live_functions", {{"functions", json::array()}}, "POST /api/live/functions",
       answer(200, "null"), "", nullptr},
      {"functions answer passed on", "set_live_functions", {{"functions", json::array()}}, "POST /api/live/functions",
       answer(200, R"({"activeIds":["b","a"]})"), "", json::parse(R"({"activeIds":["b","a"]})")},
      {"control 204", "control_widget", {{"action", "win-increment"}}, "POST /api/widgets/control",
       answer(204), "", nullptr},
      {"control 299", "control_widget", {{"action", "win-decrement"}}, "POST /api/widgets/control",
       answer(299, ""), "", nullptr},
      {"control 300", "control_widget", {{"action", "top-gift-reset"}}, "POST /api/widgets/control",
       answer(300, ""), "rust.live.widgetControlRejected", {{"status", 300}}},
      {"widget config 404", "update_widget_config", {{"config", empty}}, "POST /api/widgets/config",
       answer(404, ""), "rust.live.widgetConfigRejected", {{"status", 404}}},
      {"table config 500", "update_table_config", {{"config", empty}}, "POST /api/table/config",
       answer(500, ""), "rust.live.tableConfigRejected", {{"status", 500}}},
      {"table config 200", "update_table_config", {{"config", empty}}, "POST /api/table/config",
       answer(200, "whatever"), "", nullptr},
      {"test while live", "test_widgets", {{"target", "live-bar"}}, "POST /api/widgets/test",
       answer(409, ""), "rust.live.widgetTestWhileLive", empty, false},
      {"test 500", "test_widgets", {{"target", "live-bar"}}, "POST /api/widgets/test", answer(500, ""),
       "rust.live.widgetTestFailed", {{"status", 500}}},
      {"test 300", "test_widgets", {{"target", "live-bar"}}, "POST /api/widgets/test", answer(300, ""),
       "rust.live.widgetTestFailed", {{"status", 300}}},
  };
  for (const auto& c : cases) {
    stand_in().reset();
    // The route is the path without its query: test_widgets sends ?target=live-bar and still gets
    // the answer scripted for /api/widgets/test.
    script(c.route, c.answer);
    auto o = invoke(c.command, c.args);
    if (c.code.empty()) {
      // ASSERT ends the whole test at the first wrong outcome, so the cases after it do not run;
      // the EXPECT checks below let the loop go on.
      ASSERT_TRUE(o.ok) << c.name << ": " << o.code;
      EXPECT_EQ(o.value, c.value_or_params) << c.name;
    } else {
      ASSERT_FALSE(o.ok) << c.name << ": answered " << o.value.dump();
      EXPECT_EQ(o.code, c.code) << c.name;
      EXPECT_EQ(o.params, c.value_or_params) << c.name;
      EXPECT_EQ(o.debug_id, c.debug_id) << c.name;
    }
  }
}

// Here the service gives no status at all. Most commands then use another code than for a refusal,
// but test_widgets uses rust.live.widgetTestFailed for both, and only the params tell them apart:
// {"status":500} after a 500, empty here. disconnect_live succeeds either way.
TEST_F(LiveCommands, NoAnswerGivesEachCommandsFailureCode) {
  stand_in();
  struct Case {
    std::string command;
    json args;
    std::string route;
    std::string code;  // empty: answers null anyway
  };
  const std::vector<Case> cases = {
      {"live_status", json::object(), "GET /api/live/status", "rust.live.statusUnavailable"},
      {"live_presence", json::object(), "POST /api/live/presence", "rust.live.statusUnavailable"},
      {"connect_live", {{"username", "ana"}}, "POST /api/live/connect", "rust.live.serverUnavailable"},
      {"disconnect_live", json::object(), "POST /api/live/disconnect", ""},
      {"set_live_functions", {{"functions", json::array()}}, "POST /api/live/functions", "rust.live.functionSyncFailed"},
      {"control_widget", {{"action", "win-increment"}}, "POST /api/widgets/control", "rust.live.widgetControlFailed"},
      {"update_widget_config", {{"config", 1}}, "POST /api/widgets/config", "rust.live.widgetConfigFailed"},
      {"update_table_config", {{"config", 1}}, "POST /api/table/config", "rust.live.tableConfigFailed"},
      {"test_widgets", {{"target", "x"}}, "POST /api/widgets/test", "rust.live.widgetTestFailed"},
  };
  for (const auto& c : cases) {
    stand_in().reset();
    script(c.route, {{"drop", true}});
    auto o = invoke(c.command, c.args);
    // The remaining checks describe a failure message, which a command that succeeds does not
    // have.
    if (c.code.empty()) {
      EXPECT_TRUE(o.ok) << c.command << ": " << o.code;
      continue;
    }
    EXPECT_EQ(o.code, c.code) << c.command;
    EXPECT_EQ(o.params, json::object()) << c.command;
    EXPECT_TRUE(o.debug_id) << c.command;
  }
}

TEST_F(LiveCommands, AServiceThatNeverAnswersTimesOutAsAFailureNotARejection) {
  stand_in();
  // The late answer is a 200, so a command that waited the full 40 s would succeed and fail the
  // code check. The 90 s given to invoke outlast that delay, so such a wait shows up as a wrong
  // result and not as the test giving up first.
  script("POST /api/widgets/control", {{"delay", 40000}, {"status", 200}});
  const auto t0 = std::chrono::steady_clock::now();
  auto o = invoke("control_widget", {{"action", "win-increment"}}, 90s);
  EXPECT_EQ(o.code, "rust.live.widgetControlFailed");
  // The lower bound tells a real timeout from a connection that failed at once, which would give
  // the same code.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 24s);
}

TEST_F(LiveCommands, NobodySignedInSendsNothing) {
  stand_in();
  sign_out();
  const std::vector<std::pair<std::string, json>> calls = {
      {"live_status", json::object()},
      {"live_presence", json::object()},
      {"connect_live", {{"username", ""}}},  // the session comes before the name
      {"disconnect_live", json::object()},
      {"set_live_functions", {{"functions", json::array()}}},
      {"control_widget", {{"action", "win-increment"}}},
      {"update_widget_config", {{"config", json::object()}}},
      {"update_table_config", {{"config", json::object()}}},
      {"test_widgets", {{"target", "live-bar"}}},
      {"fetch_gifts", json::object()},
  };
  // A connect_live that goes ahead moves this counter on and so ends a running capture. Finding it
  // unchanged after the loop shows that the refusal came before that step.
  const auto generation = live::capture_generation().load();
  for (const auto& [name, args] : calls) {
    auto o = invoke(name, args);
    EXPECT_EQ(o.code, "rust.auth.required") << name;
    EXPECT_FALSE(o.debug_id) << name;
  }
  EXPECT_EQ(live::capture_generation().load(), generation);
  // An action that is not accepted is refused before the session is looked at.
  EXPECT_EQ(invoke("control_widget", {{"action", "nope"}}).code, "rust.live.invalidWidgetControl");
  EXPECT_TRUE(stand_in().requests_under("/").empty());
  EXPECT_TRUE(content_stand_in().requests_under("/availablegifts").empty());
}

TEST_F(LiveCommands, WidgetActionsAreComparedByteForByte) {
  stand_in();
  // Near misses of one accepted action: nothing is trimmed, case is not folded, and an underscore
  // does not stand for a hyphen.
  for (const char* action : {"", " win-increment", "win-increment ", "Win-Increment", "WIN-INCREMENT", "win_increment"}) {
    auto o = invoke("control_widget", {{"action", action}});
    EXPECT_EQ(o.code, "rust.live.invalidWidgetControl") << "[" << action << "]";
    EXPECT_FALSE(o.debug_id);
  }
  for (const char* action :
       {"win-increment", "win-decrement", "top-combo-reset", "gift-battle-reset", "team-elimination-next",
        "team-elimination-eliminate", "team-elimination-reset", "gift-challenge-reset", "top-gift-reset",
        "coin-podium-reset", "persistent-top-gifter-reset"})
    EXPECT_TRUE(invoke("control_widget", {{"action", action}}).ok) << action;
  // Eleven accepted actions give eleven requests, so the six refused above sent none. An action
  // added to the list has to raise this number too.
  EXPECT_EQ(received().size(), 11u);
}

// A name is blank when only white space and @ signs make it up, in any mix. White space goes
// beyond ASCII: the ideographic space U+3000 and the no-break space U+00A0 count as well. A name
// that passes this check may still be sent with its outer spaces, as " ana " is on the REST path.
TEST_F(LiveCommands, ABlankUserNameIsRefusedBeforeAnythingHappens) {
  stand_in();
  const auto generation = live::capture_generation().load();
  for (const char* name : {"", "  @@", "@", "\t@ \u3000", "\u00a0"}) {
    auto o = invoke("connect_live", {{"username", name}});
    EXPECT_EQ(o.code, "rust.live.usernameRequired") << "[" << name << "]";
    EXPECT_FALSE(o.debug_id);
  }
  EXPECT_EQ(live::capture_generation().load(), generation);
  EXPECT_TRUE(received().empty());
}

// On this path the notice carries the provider and the cleaned name: " @ana" arrives as "ana".
// Exactly one request may reach the service, so connect_live must not post its own notice besides
// the capture's.
TEST_F(LiveCommands, TheBrowserProviderOpensTheCaptureWhichSendsTheOnlyNotice) {
  stand_in();
  // Declared before the app, so it is destroyed after it and the directory outlives everything the
  // app keeps there.
  test::TempDir dir;
  test::FakeApp app(dir.path());
  app.states().manage(auth_);
  app.states().manage(std::make_shared<browser::CaptureWindowState>());
  setenv("BRIMO_CHROMIUM", "true", 1);  // a "browser" that ends at once: no capture happens
  const auto generation = live::capture_generation().load();
  auto a = test::invoke_and_wait(commands::command_table(), app, "connect_live",
                                 {{"username", " @ana"}, {"provider", "navegador"}}, 30s);
  // Cleared before the first ASSERT, which could leave the test early and let the variable reach
  // later tests.
  unsetenv("BRIMO_CHROMIUM");
  ASSERT_TRUE(a.result && a.result->has_value()) << (a.result ? a.result->error() : "no answer");
  // connect_live and the capture's start each end the generations before them.
  EXPECT_EQ(live::capture_generation().load(), generation + 2);
  const auto r = received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["path"], "/api/live/connect");
  EXPECT_EQ(r[0]["body"], R"({"gameId":null,"provider":"navegador","username":"ana"})");
  // The "browser" has ended by itself: the page hears of it (and the app outlives the capture).
  ASSERT_TRUE(app.wait_events(1));
  EXPECT_EQ(app.events()[0].event, "capture-window-closed");
}

class GiftCatalog : public LiveCommands {
 protected:
  Outcome fetch() { return invoke("fetch_gifts", json::object()); }
  std::vector<json> gift_requests() { return content_stand_in().requests_under("/availablegifts"); }
  // Queues one answer for the given number of requests. Calls add up in order: a 500 once and then
  // a 200 once serve a first attempt and its retry.
  void script_gifts(const json& a, int times) {
    json e = a;
    e["times"] = times;
    content_stand_in().next("GET", "/availablegifts", e);
  }
};

// These leave the process-wide cache empty; the one that fills it comes last.
TEST_F(GiftCatalog, TwoFailedAttemptsAnswerTheSecondFailure) {
  stand_in();
  struct Case {
    std::string name;
    json answer;
    std::string code;
    json params;
    bool debug_id;
  };
  // "data" has to be an object: an array holding a gifts list counts as missing, just like a
  // top-level "gifts". Those two cases carry no debug id, unlike a bad status, a body that is not
  // JSON or no answer at all.
  const std::vector<Case> cases = {
      {"503", answer(503, ""), "rust.gifts.httpFailed", {{"status", 503}}, true},
      {"no data", answer(200, R"({"gifts":[]})"), "rust.gifts.missingGiftData", json::object(), false},
      {"data not an object", answer(200, R"({"data":[{"gifts":[]}]})"), "rust.gifts.missingGiftData",
       json::object(), false},
      {"not JSON", answer(200, "<html>"), "rust.gifts.invalidResponse", json::object(), true},
      {"no answer", {{"drop", true}}, "rust.gifts.serverUnavailable", json::object(), true},
  };
  for (const auto& c : cases) {
    content_stand_in().reset();
    // Scripted twice because a fetch makes two attempts, and both must fail for the command to
    // fail.
    script_gifts(c.answer, 2);
    auto o = fetch();
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(o.params, c.params) << c.name;
    EXPECT_EQ(o.debug_id, c.debug_id) << c.name;
    auto reqs = gift_requests();
    // Exactly two: a failed first attempt is retried once and there is no third. Two is also proof
    // that the cache was empty when the case began.
    ASSERT_EQ(reqs.size(), 2u) << c.name;
    EXPECT_EQ(reqs[0]["headers"].value("authorization", ""), "Bearer tok-R");
    EXPECT_EQ(reqs[0]["method"], "GET");
  }
}

// Nothing here empties the cache again, so a test of failing fetches placed after this one would
// be answered from it and would send no request.
TEST_F(GiftCatalog, ARetryAfterAFailureFillsTheCacheForEveryone) {
  stand_in();
  content_stand_in().reset();
  script_gifts(answer(500), 1);
  // Only the list under data.gifts is passed on: "x" beside it and "y" outside are dropped,
  // leaving [{"id":1}].
  script_gifts(answer(200, R"({"data":{"gifts":[{"id":1}],"x":0},"y":1})"), 1);
  const auto t0 = std::chrono::steady_clock::now();
  auto o = fetch();
  ASSERT_TRUE(o.ok) << o.code;
  // The retry does not follow at once; the two attempts are at least 300 ms apart.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_EQ(o.value, json::parse(R"([{"id":1}])"));
  EXPECT_EQ(gift_requests().size(), 2u);

  auto again = fetch();
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value, json::parse(R"([{"id":1}])"));
  EXPECT_EQ(gift_requests().size(), 2u) << "a filled cache makes no request";

  // A filled cache does not stand in for a session: the sign-in check comes first, and signing out
  // leaves the list in place.
  sign_out();
  EXPECT_EQ(fetch().code, "rust.auth.required");
  // The cache is not kept per user. The list fetched with u1's token is handed to another account,
  // and the request count stays at two.
  sign_in("someone-else", "tok-other");
  auto other = fetch();
  ASSERT_TRUE(other.ok);
  EXPECT_EQ(other.value, json::parse(R"([{"id":1}])"));
  EXPECT_EQ(gift_requests().size(), 2u);
}

}  // namespace
}  // namespace brimo
