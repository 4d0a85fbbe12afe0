// The session commands and the periodic refresh against the stand-in sign-in service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "core/ui_message.hpp"
#include "session/session.hpp"
#include "support/raw_http_server.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;


// Turns a result into one comparable string: "(success)", the message code, or the raw text marked
// as plain, so a mismatch shows what came back instead.
std::string code_of(const shell::CommandResult& r) {
  if (r) return "(success)";
  auto rec = parse_ui_message_text(r.error());
  return rec ? (*rec)["code"].get<std::string>() : "(plain: " + r.error() + ")";
}

class SignIn : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so both are set anew for each test; one
  // that points the URL elsewhere does not affect the next test of this fixture.
  void SetUp() override {
    // These tests use the session file; the Secret Service path has its own test.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("BRIMO_SITE_API_URL", auth.origin().c_str(), 1);
    app.states().manage(state);
  }

  // A missing answer is recorded as a failure and turned into an error result, so callers need not
  // handle an empty optional.
  shell::CommandResult invoke(const std::string& name, json args = json::object()) {
    auto a = test::invoke_and_wait(commands::command_table(), app, name, std::move(args), 60s);
    EXPECT_TRUE(a.handled && a.result) << name << " did not answer";
    if (!a.result) return std::unexpected(std::string("no answer"));
    return *a.result;
  }
  shell::CommandResult login(const std::string& password = "demo-password") {
    json args = json::object();
    args["email"] = "demo@brimo.local";
    args["password"] = password;
    return invoke("auth_login", args);
  }
  std::filesystem::path session_file() const { return dir.path() / "data" / "brimo-auth.json"; }
  // An unreadable file gives null and malformed text gives a discarded value instead of an
  // exception. Neither is an object, so file_has_token() answers false for both.
  json file_json() const {
    auto text = fs::read_file(session_file());
    if (!text) return nullptr;
    return json::parse(*text, nullptr, false);
  }
  bool file_has_token() const {
    auto j = file_json();
    return j.is_object() && j.contains("refresh_token");
  }
  // Copies under the lock, so a test can keep the session from before a step and compare it with
  // the one after.
  std::optional<Session> session() const {
    std::lock_guard lock(state->mutex);
    return state->session;
  }
  // The process starting again: memory forgets the session, the file stays.
  void forget_session() {
    std::lock_guard lock(state->mutex);
    state->session.reset();
  }
  // Runs one refresh cycle on the runtime's executor without waiting for its period. get()
  // rethrows whatever the coroutine threw, which would otherwise go unnoticed.
  void run_refresh_cycle() {
    auto fut = boost::asio::co_spawn(runtime::executor(), refresh_session_once(app), boost::asio::use_future);
    ASSERT_EQ(fut.wait_for(60s), std::future_status::ready);
    fut.get();
  }
  std::size_t events_named(const std::string& name) {
    std::size_t n = 0;
    for (auto& e : app.events())
      if (e.event == name) ++n;
    return n;
  }

  // Declared before app, which takes its path, so the directory is made first and removed last.
  test::TempDir dir;
  test::StandIn auth{"auth"};
  test::FakeApp app{dir.path() / "data"};
  std::shared_ptr<AuthState> state = std::make_shared<AuthState>();
};

TEST_F(SignIn, SucceedsAndKeepsOnlyTheRefreshTokenInAPrivateFile) {
  auto r = login();
  ASSERT_TRUE(r) << code_of(r);
  // Comparing the dumped text pins the order of the keys as well as their values, and shows that
  // no token reaches the page.
  EXPECT_EQ(r->dump(), R"({"id":"user-demo-1","email":"demo@brimo.local","name":"Demo Streamer"})");
  auto me = invoke("auth_me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->dump(), r->dump());

  auto sent = auth.requests_to("/api/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"], json::parse(R"({"email":"demo@brimo.local","password":"demo-password"})"));
  EXPECT_EQ(sent[0]["headers"]["user-agent"], "BrimoDesktop/1.0");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");

  auto file = file_json();
  ASSERT_TRUE(file.is_object());
  ASSERT_TRUE(file["refresh_token"].is_string());
  auto s = session();
  ASSERT_TRUE(s);
  EXPECT_TRUE(file["refresh_token"] == s->refresh_token);  // no token in a failure message
  // One key means that the access token is not written beside the refresh token.
  EXPECT_EQ(file.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: owner read and write for the file,
  // and below, owner access alone for its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(session_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SignIn, RefusalsMapToTheirMessages) {
  // Status and error text are weighed together. A 401 means wrong credentials even when the body
  // says account_suspended, while that same text turns a 429 into a suspension. rate_limited makes
  // a 500 count as too many attempts rather than a service error.
  struct Case {
    json answer;
    std::string code;
    json params;
  };
  // Retry-After counts as whole seconds: " +30 " gives 30 and "0" gives 0, but "-5", "1.5" and a
  // date fall back to the message without a wait. Error texts match exactly, so
  // "Invalid_Credentials" is just a 400, and a body that is an array or has a numeric error leaves
  // the status to decide.
  const Case cases[] = {
      {{{"status", 401}}, "rust.auth.invalidCredentials", json::object()},
      {{{"status", 403}, {"body", {{"error", "invalid_credentials"}}}}, "rust.auth.invalidCredentials", json::object()},
      {{{"status", 401}, {"body", {{"error", "account_suspended"}}}}, "rust.auth.invalidCredentials", json::object()},
      {{{"status", 403}}, "rust.auth.accountSuspended", json::object()},
      {{{"status", 429}, {"body", {{"error", "account_suspended"}}}}, "rust.auth.accountSuspended", json::object()},
      {{{"status", 429}, {"retryAfter", "60"}}, "rust.auth.tooManyAttemptsWait", {{"seconds", 60}}},
      {{{"status", 429}, {"retryAfter", " +30 "}}, "rust.auth.tooManyAttemptsWait", {{"seconds", 30}}},
      {{{"status", 429}, {"retryAfter", "0"}}, "rust.auth.tooManyAttemptsWait", {{"seconds", 0}}},
      {{{"status", 429}}, "rust.auth.tooManyAttempts", json::object()},
      {{{"status", 429}, {"retryAfter", "-5"}}, "rust.auth.tooManyAttempts", json::object()},
      {{{"status", 429}, {"retryAfter", "1.5"}}, "rust.auth.tooManyAttempts", json::object()},
      {{{"status", 429}, {"retryAfter", "Wed, 21 Oct 2026 07:28:00 GMT"}}, "rust.auth.tooManyAttempts", json::object()},
      {{{"status", 500}, {"body", {{"error", "rate_limited"}}}}, "rust.auth.tooManyAttempts", json::object()},
      {{{"status", 502}, {"text", "<html>bad gateway</html>"}}, "rust.auth.serviceError", json::object()},
      {{{"status", 400}, {"body", {{"error", "Invalid_Credentials"}}}}, "rust.auth.loginRejected", {{"status", 400}}},
      {{{"status", 418}, {"body", json::array({"error"})}}, "rust.auth.loginRejected", {{"status", 418}}},
      {{{"status", 404}, {"body", {{"error", 401}}}}, "rust.auth.loginRejected", {{"status", 404}}},
  };
  for (const auto& c : cases) {
    json entry = c.answer;
    entry["path"] = "/api/auth/login";
    auth.next(entry);
    auto r = login();
    ASSERT_FALSE(r) << c.answer.dump();
    auto rec = parse_ui_message_text(r.error());
    ASSERT_TRUE(rec) << r.error();
    EXPECT_EQ((*rec)["code"], c.code) << c.answer.dump();
    EXPECT_EQ((*rec)["params"], c.params) << c.answer.dump();
    EXPECT_TRUE(rec->contains("debugId")) << c.answer.dump();
  }
  // Checked once after the loop: a session or token left by any of the refusals would still be
  // there.
  EXPECT_FALSE(session());
  EXPECT_FALSE(file_has_token());

  // The real service's own refusal of a wrong password.
  auto wrong = login("not-the-password");
  EXPECT_EQ(code_of(wrong), "rust.auth.invalidCredentials");
}

// A refusal whose error text runs to a megabyte (within the 1 MiB the answer may have) is answered
// like any other, with its cause cut to one line, and the service is used again afterwards.
TEST_F(SignIn, MegabyteErrorTextIsAnsweredAsTheRefusal) {
  // Guards lines, because the sink can be called from a thread other than the test's.
  std::mutex m;
  std::vector<std::string> lines;
  ui_message_detail::set_sink([&](std::string_view l) {
    std::lock_guard g(m);
    lines.emplace_back(l);
  });
  // 1,000,000 bytes stay below the 1,048,576 of 1 MiB, which leaves room for the JSON around the
  // text.
  const std::string huge(1'000'000, 'e');
  const struct {
    long status;
    std::string code;
    json params;
  } cases[] = {{400, "rust.auth.loginRejected", {{"status", 400}}},
               {503, "rust.auth.serviceError", json::object()}};
  for (const auto& c : cases) {
    auth.next(json{{"path", "/api/auth/login"}, {"status", c.status}, {"body", {{"error", huge}}}});
    auto r = login();
    ASSERT_FALSE(r);
    auto rec = parse_ui_message_text(r.error());
    // The message is cut to 200 characters so that a failure does not print a megabyte; the checks
    // below do the same.
    ASSERT_TRUE(rec) << r.error().substr(0, 200);
    EXPECT_EQ((*rec)["code"], c.code);
    EXPECT_EQ((*rec)["params"], c.params);
  }
  // Takes the sink away before lines is read without the lock, and before the locals it refers to
  // go out of scope.
  ui_message_detail::reset_hooks();
  // Two refusals, one logged line for each.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_TRUE(l.find("login rejected with HTTP ") != std::string::npos) << l.substr(0, 200);
    EXPECT_TRUE(l.find(" (eeeeeeeeeeeeeeeeeeee") != std::string::npos) << l.substr(0, 200);
    // The start of the error text must survive, as the check above shows, but the line as a whole
    // stays short however long the cause was.
    EXPECT_LT(l.size(), 2200u);
  }
  EXPECT_FALSE(session());
  auto again = login();
  EXPECT_TRUE(again) << code_of(again);
}

TEST_F(SignIn, UnreadableAnswersAndUnreachableService) {
  const json user = {{"id", "u1"}, {"email", "a@b"}};
  // These are read as successful answers whose content is unusable. A field of the wrong type
  // counts like a missing one: the numeric id 7 is not converted to text.
  const json unreadable[] = {
      {{"body", {{"user", user}, {"accessToken", "a"}}}},                              // no refreshToken
      {{"body", {{"user", {{"id", 7}, {"email", "a@b"}}}, {"accessToken", "a"}, {"refreshToken", "r"}}}},
      {{"body", {{"user", {{"id", "u1"}}}, {"accessToken", "a"}, {"refreshToken", "r"}}}},  // no email
      {{"text", "not json"}},
      {{"body", json::array()}},
  };
  for (const auto& answer : unreadable) {
    json entry = answer;
    entry["path"] = "/api/auth/login";
    auth.next(entry);
    EXPECT_EQ(code_of(login()), "rust.auth.invalidResponse") << answer.dump();
  }
  EXPECT_FALSE(session());
  EXPECT_FALSE(file_has_token());

  // No answer comes in two ways, a connection dropped during the request and a service that is
  // gone; both give the same code.
  auth.next(json{{"path", "/api/auth/login"}, {"drop", true}});
  EXPECT_EQ(code_of(login()), "rust.auth.networkFailed");
  auth.stop();
  EXPECT_EQ(code_of(login()), "rust.auth.networkFailed");
}

TEST(SignInRefusal, RetryAfterCountsAlsoWhenTheBodyCannotBeRead) {
  // The head says 429 and when to retry; the body breaks off before its announced length.
  test::RawHttpServer site([](const test::RawRequest&, test::RawConnection& c) {
    // The body has 9 of the 100 announced bytes, so reading it fails. The wait of 60 seconds can
    // come from the head alone.
    c.write("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 60\r\nContent-Length: 100\r\n\r\n{\"error\":");
  });
  ::setenv("BRIMO_SITE_API_URL", site.url("").c_str(), 1);
  test::TempDir dir;
  test::FakeApp app(dir.path());
  app.states().manage(std::make_shared<AuthState>());
  json args = {{"email", "demo@brimo.local"}, {"password", "demo-password"}};
  auto a = test::invoke_and_wait(commands::command_table(), app, "auth_login", args, 60s);
  ASSERT_TRUE(a.result);
  ASSERT_FALSE(*a.result);
  auto rec = parse_ui_message_text(a.result->error());
  ASSERT_TRUE(rec) << a.result->error();
  EXPECT_EQ((*rec)["code"], "rust.auth.tooManyAttemptsWait");
  EXPECT_EQ((*rec)["params"], json({{"seconds", 60}}));
}

TEST_F(SignIn, NameMissingOrNullIsWrittenAsNull) {
  // The answer has a name key in both cases, so the page sees null rather than a missing field.
  // The unknown "extra" field does no harm.
  for (json user : {json{{"id", "u1"}, {"email", "a@b"}}, json{{"id", "u1"}, {"email", "a@b"}, {"name", nullptr}}}) {
    auth.next(json{{"path", "/api/auth/login"},
                   {"body", {{"user", user}, {"accessToken", "a"}, {"refreshToken", "r"}, {"extra", 1}}}});
    auto r = login();
    ASSERT_TRUE(r) << code_of(r);
    EXPECT_EQ(r->dump(), R"({"id":"u1","email":"a@b","name":null})");
  }
}

TEST_F(SignIn, SessionThatCannotBeSavedSignsNobodyIn) {
  // The data directory of this app is a path where a regular file is put next, so nothing can be
  // created beneath it and saving fails although the service accepts the login.
  test::FakeApp broken(dir.path() / "a-file");
  ASSERT_TRUE(fs::write_atomic(dir.path() / "a-file", "x"));
  // Shares the fixture's state, so session() below sees what this app's login left in memory.
  broken.states().manage(state);
  json args = {{"email", "demo@brimo.local"}, {"password", "demo-password"}};
  auto a = test::invoke_and_wait(commands::command_table(), broken, "auth_login", args, 60s);
  ASSERT_TRUE(a.result);
  EXPECT_EQ(code_of(*a.result), "rust.auth.sessionSaveFailed");
  EXPECT_FALSE(session());
}

TEST_F(SignIn, CredentialsNeverGoInClearToARemoteHost) {
  ::setenv("BRIMO_SITE_API_URL", "http://auth.brimo.example", 1);
  // The code names a configuration error, not networkFailed: the address itself is refused,
  // whether or not the host could be reached.
  EXPECT_EQ(code_of(login()), "rust.config.httpsRequired");
  EXPECT_TRUE(auth.requests().empty());
}

TEST_F(SignIn, BootRestoresRefusesOrKeepsTheSavedSession) {
  // Nothing saved: no request.
  auto none = invoke("auth_boot");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  EXPECT_TRUE(auth.requests().empty());

  ASSERT_TRUE(login());
  // Kept to show below that the restored session has a different refresh token.
  const auto first = session();
  forget_session();
  auto restored = invoke("auth_boot");
  ASSERT_TRUE(restored) << code_of(restored);
  EXPECT_EQ((*restored)["email"], "demo@brimo.local");
  auto now = session();
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->refresh_token == first->refresh_token);  // rotated
  // The rotated token must replace the saved one, since the next start reads it from the file.
  EXPECT_TRUE(file_json()["refresh_token"] == now->refresh_token);
  auto me = auth.requests_to("/api/auth/me");
  ASSERT_EQ(me.size(), 1u);
  // The user is requested with the access token the refresh just returned, so the refresh has to
  // come first.
  EXPECT_TRUE(me[0]["headers"]["authorization"] == "Bearer " + now->access_token);

  // Unreachable: an error, and the token stays for the next start.
  forget_session();
  auth.next(json{{"path", "/api/auth/refresh"}, {"drop", true}});
  EXPECT_EQ(code_of(invoke("auth_boot")), "rust.auth.sessionRestoreFailed");
  // Losing the connection says nothing about the token, so it is kept; a later boot can try it
  // again.
  EXPECT_TRUE(file_has_token());
  EXPECT_FALSE(session());

  // Refused: null, and the saved token is gone.
  auth.control("revoke", json::object());
  auto refused = invoke("auth_boot");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_null());
  EXPECT_FALSE(file_has_token());
  EXPECT_FALSE(session());
}

TEST_F(SignIn, BootWhoseUserRequestIsRefusedClearsTheNewToken) {
  ASSERT_TRUE(login());
  forget_session();
  // The refresh before it succeeds and rotates the token; the failure comes at the second request.
  // Even a 500 here ends in null with the saved token removed, unlike a refresh that gets no
  // answer.
  auth.next(json{{"path", "/api/auth/me"}, {"status", 500}});
  auto r = invoke("auth_boot");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_FALSE(file_has_token());
  EXPECT_FALSE(session());
}

TEST_F(SignIn, BootReadsOnlyATextToken) {
  // No command has run yet in this test, so the data directory must be made before the file can be
  // written.
  std::filesystem::create_directories(session_file().parent_path());
  ASSERT_TRUE(fs::write_atomic(session_file(), R"({"refresh_token": 5})"));
  auto r = invoke("auth_boot");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  // A token that is a number is treated as nothing saved, and the service is not asked.
  EXPECT_TRUE(auth.requests().empty());
}

TEST(SignInFile, EmptySavedTokenIsSent) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  test::TempDir dir;
  test::StandIn auth("auth");
  ::setenv("BRIMO_SITE_API_URL", auth.origin().c_str(), 1);
  // This app's data directory is the temporary directory itself, so the session file lies directly
  // in it.
  test::FakeApp app(dir.path());
  app.states().manage(std::make_shared<AuthState>());
  ASSERT_TRUE(fs::write_atomic(dir.path() / "brimo-auth.json", R"({"refresh_token": "", "other": 1})"));
  auto a = test::invoke_and_wait(commands::command_table(), app, "auth_boot", json::object(), 60s);
  ASSERT_TRUE(a.result);
  auto sent = auth.requests_to("/api/auth/refresh");
  // Being present as text is enough for a saved token to be sent, in contrast to the number in the
  // test above.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"], json::parse(R"({"refreshToken":""})"));
  // Refused: the token is removed, the rest of the file stays.
  auto after = json::parse(fs::read_file(dir.path() / "brimo-auth.json").value());
  // Removing the token rewrites one key and does not delete the file, so keys written by others
  // survive.
  EXPECT_FALSE(after.contains("refresh_token"));
  EXPECT_EQ(after["other"], 1);
}

TEST_F(SignIn, LogoutEndsTheSessionAlsoWhenTheServiceIsDown) {
  // Nobody signed in: nothing sent, the file saved without a token.
  auto r = invoke("auth_logout");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(auth.requests().empty());
  EXPECT_TRUE(std::filesystem::exists(session_file()));
  EXPECT_FALSE(file_has_token());

  ASSERT_TRUE(login());
  // Copied before the logout clears it, to compare with the token the service was sent.
  const auto s = session();
  ASSERT_TRUE(invoke("auth_logout"));
  auto sent = auth.requests_to("/api/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  // The refresh token in the body identifies the session to end; no access token goes along.
  EXPECT_TRUE(sent[0]["json"]["refreshToken"] == s->refresh_token);
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  EXPECT_FALSE(session());
  EXPECT_FALSE(file_has_token());

  ASSERT_TRUE(login());
  // Signing out is a local matter first: without the service the command still succeeds and clears
  // both memory and file.
  auth.stop();
  auto down = invoke("auth_logout");
  ASSERT_TRUE(down);
  EXPECT_TRUE(down->is_null());
  EXPECT_FALSE(session());
  EXPECT_FALSE(file_has_token());
}

TEST_F(SignIn, RefreshRotatesTheTokens) {
  ASSERT_TRUE(login());
  const auto before = session();
  run_refresh_cycle();
  const auto after = session();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->refresh_token == before->refresh_token);
  EXPECT_FALSE(after->access_token == before->access_token);
  // A refresh exchanges the tokens and leaves the signed-in user as it was.
  EXPECT_EQ(after->user, before->user);
  EXPECT_TRUE(file_json()["refresh_token"] == after->refresh_token);
  auto sent = auth.requests_to("/api/auth/refresh");
  ASSERT_EQ(sent.size(), 1u);
  // The request carries the old token, while memory and file end up with the new one.
  EXPECT_TRUE(sent[0]["json"]["refreshToken"] == before->refresh_token);
  EXPECT_EQ(events_named("auth-expired"), 0u);
}

TEST_F(SignIn, RefusedRefreshEndsTheSessionAndTellsThePage) {
  ASSERT_TRUE(login());
  // The session in memory still looks valid here; the refusal comes to light when the cycle asks
  // for new tokens.
  auth.control("revoke", json::object());
  run_refresh_cycle();
  EXPECT_FALSE(session());
  EXPECT_FALSE(file_has_token());
  // Waits for the event rather than assuming it has been delivered when the cycle ends. The count
  // below then rules out a second one.
  ASSERT_TRUE(app.wait_events(1));
  auto events = app.events();
  ASSERT_EQ(events_named("auth-expired"), 1u);
  for (auto& e : events) {
    if (e.event == "auth-expired") {
      EXPECT_TRUE(e.payload.is_null());
    }
  }
}

TEST_F(SignIn, RefreshWithoutAnAnswerOrWithAnUnreadableOneKeepsTheSession) {
  ASSERT_TRUE(login());
  const auto before = session();
  // Two cycles in a row fail differently, first with an unreadable answer and then with none.
  // Neither is a refusal, so the session stays and the page is not told that it expired.
  auth.next(json{{"path", "/api/auth/refresh"}, {"text", "not json"}});
  run_refresh_cycle();
  auth.stop();
  run_refresh_cycle();
  auto after = session();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->refresh_token == before->refresh_token);
  EXPECT_TRUE(file_json()["refresh_token"] == before->refresh_token);
  EXPECT_EQ(events_named("auth-expired"), 0u);
}

TEST_F(SignIn, RefreshWithNobodySignedInSendsNothing) {
  run_refresh_cycle();
  EXPECT_TRUE(auth.requests().empty());
}

// A refresh in flight while the user signs out (or signs in anew) must not undo that.
TEST_F(SignIn, RefreshAnswerAfterSignOutOrNewSignInChangesNothing) {
  // The answer is what the in-flight refresh receives after its delay; sign_in_again says whether
  // a new login follows the sign-out.
  struct Case {
    json answer;
    bool sign_in_again;
  };
  // A late success must not bring back a session that was signed out, a late 401 must not end the
  // new one, and a late success must not replace the new one's tokens. The 1500 ms delay leaves
  // time for the sign-out and sign-in in between.
  const Case cases[] = {
      {{{"path", "/api/auth/refresh"}, {"passthrough", true}, {"delay", 1500}}, false},
      {{{"path", "/api/auth/refresh"}, {"status", 401}, {"delay", 1500}}, true},
      {{{"path", "/api/auth/refresh"}, {"passthrough", true}, {"delay", 1500}}, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(login());
    auth.next(c.answer);
    auto cycle = boost::asio::co_spawn(runtime::executor(), refresh_session_once(app), boost::asio::use_future);
    // Waits up to 6 seconds (300 times 20 ms) until the service has the refresh request. Signing
    // out sooner could end the session before the cycle had read it, and nothing would be in
    // flight.
    for (int i = 0; i < 300 && auth.requests_to("/api/auth/refresh").empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(invoke("auth_logout"));
    if (c.sign_in_again) {
      ASSERT_TRUE(login());
    }
    // Taken after the new sign-in and before the cycle ends, so it is the session that the late
    // answer must leave alone.
    const auto expected = session();
    ASSERT_EQ(cycle.wait_for(60s), std::future_status::ready);
    cycle.get();
    const auto now = session();
    EXPECT_EQ(now.has_value(), c.sign_in_again) << c.answer.dump();
    if (c.sign_in_again && now) {
      EXPECT_TRUE(now->refresh_token == expected->refresh_token) << c.answer.dump();
      EXPECT_TRUE(file_json()["refresh_token"] == now->refresh_token) << c.answer.dump();
    } else {
      EXPECT_FALSE(file_has_token()) << c.answer.dump();
    }
    // Holds for the late 401 too: it concerns a session that no longer exists, so the page must
    // not hear of an expiry.
    EXPECT_EQ(events_named("auth-expired"), 0u) << c.answer.dump();
    ASSERT_TRUE(invoke("auth_logout"));
    auth.reset();
  }
}

TEST(SessionCheck, NobodySignedIn) {
  AuthState state;
  auto r = require_session(state);
  ASSERT_FALSE(r);
  // Signed out gives this fixed message without a debugId, unlike the refused logins above, which
  // carry one.
  EXPECT_EQ(r.error(), ui_message_text("rust.auth.required", "Your session has expired. Sign in again."));
  EXPECT_FALSE(parse_ui_message_text(r.error())->contains("debugId"));
  state.session = Session{"at", "rt", UserInfo{"u1", "a@b", std::nullopt}};
  auto ok = require_session(state);
  ASSERT_TRUE(ok);
  // The second part of the result is the user's id.
  EXPECT_EQ(ok->second, "u1");
}

}  // namespace
}  // namespace brimo
