// The RCON client against a Node RCON server on loopback, including a Source-style server that sends
// an empty RESPONSE_VALUE before its AUTH_RESPONSE, wrong passwords, silent servers and bad sizes.
#include <gtest/gtest.h>

#include <future>

#include "support/peer_process.hpp"
#include "app/command_table.hpp"
#include "actions/rcon.hpp"
#include "session/session.hpp"
#include "core/ui_message.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;

// Blocks the test thread until the coroutine, running on the runtime's executor, has finished; an
// exception thrown in it comes out of get(). Calling this from the executor's own thread could
// wait for itself.
template <class T>
T run(runtime::awaitable<T> aw) {
  return boost::asio::co_spawn(runtime::executor(), std::move(aw), boost::asio::use_future).get();
}

// One Node server for each instance, with its options passed as a JSON argument. The constructor
// returns once the server has printed its port; if it ends or stays silent for 20 s, port remains
// 0.
struct Server {
  PeerProcess proc;
  std::uint16_t port = 0;
  explicit Server(const json& opts) : proc({"node", test::peer_script("rcon_server.mjs"), opts.dump()}) {
    auto p = proc.wait_line("PORT ");
    if (p) port = static_cast<std::uint16_t>(std::stoi(*p));
  }
  // Holds only what the reader thread has collected so far, so callers first wait for a "CMD "
  // line.
  std::vector<json> commands() {
    std::vector<json> out;
    for (auto& l : proc.lines_with("CMD ")) out.push_back(json::parse(l));
    return out;
  }
};

// A text that is no ui-message comes back inside a marker, so a failed comparison prints the error
// that was really returned.
std::string code_of(const std::string& text) {
  auto rec = parse_ui_message_text(text);
  return rec ? (*rec)["code"].get<std::string>() : "<not a ui-message: " + text + ">";
}

// Shorter than the real 8 s so the silent servers do not drag, long enough for a loaded machine.
RconTimeouts quick() {
  RconTimeouts t;
  t.connect = 4s;
  t.auth = 3s;
  t.command = 3s;
  return t;
}

// Each row gets a fresh server, so no logged command or connection carries over. An empty
// expect_code selects the success branch, and command_sent tells whether the command may reach the
// server at all: it must not when authentication fails.
TEST(RconClient, AnswersByServerBehaviour) {
  struct Case {
    const char* name;
    json opts;
    std::string password;
    std::string expect_ok;    // reply text, when success is expected
    std::string expect_code;  // ui-message code, when failure is expected
    bool command_sent;
  };
  // A packet's size counts id, type, body and two closing zero bytes, so an empty body gives 4 + 4
  // + 0 + 2 = 10. Sizes 9 and -1 are therefore too small, 8193 is one over the limit, and 10 is
  // valid and reads as a blank reply. In the last row the stray byte ff becomes U+FFFD; its
  // expected text is split in two because B is a hex digit and would otherwise join the escape
  // before it.
  const std::vector<Case> cases = {
      {"reply trimmed", {{"reply", "  Hello \r\n"}}, "secret", "Hello", "", true},
      {"blank reply", {{"reply", " \n \n"}}, "secret", "RCON OK", "", true},
      {"wrong password", json::object(), "nope", "", "rust.rcon.invalidPassword", false},
      {"source server, right password", {{"source", true}}, "secret", "ok:status", "", true},
      // The empty RESPONSE_VALUE first must not pass for a successful authentication.
      {"source server, wrong password", {{"source", true}}, "nope", "", "rust.rcon.invalidPassword", false},
      {"auth id other than -1", {{"authMode", "id"}, {"authId", 77}, {"authType", 5}}, "x", "ok:status", "", true},
      {"auth answered by close", {{"authMode", "close"}}, "secret", "", "rust.rcon.responseReadFailed", false},
      {"silent on auth", {{"authMode", "silent"}}, "secret", "", "rust.rcon.authenticationTimeout", false},
      {"silent on command", {{"commandMode", "silent"}}, "secret", "", "rust.rcon.commandTimeout", true},
      {"size 9", {{"replySize", 9}}, "secret", "", "rust.rcon.invalidPacket", true},
      {"size 8193", {{"replySize", 8193}}, "secret", "", "rust.rcon.invalidPacket", true},
      {"size -1", {{"replySize", -1}}, "secret", "", "rust.rcon.invalidPacket", true},
      {"size 10 is an empty body", {{"replyHex", ""}}, "secret", "RCON OK", "", true},
      {"invalid UTF-8", {{"replyHex", "41ff42"}}, "secret", "A\xEF\xBF\xBD" "B", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server s(c.opts);
    ASSERT_NE(s.port, 0);
    auto r = run(rcon_command("127.0.0.1", s.port, c.password, "status", quick()));
    if (c.expect_code.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, c.expect_ok);
    } else {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_EQ(code_of(r.error()), c.expect_code);
    }
    if (c.command_sent) {
      // the server logs the command before it answers; give its line a moment on a slow machine
      s.proc.wait_line("CMD ", 5s);
    } else {
      // A missing line cannot be waited for, so this pause gives a wrongly sent command time to
      // show up before the count.
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(s.commands().size(), c.command_sent ? 1u : 0u);
  }
}

// With the 10 bytes around it, a body of 8182 makes a packet of 8192, the largest accepted; one
// more byte makes 8193 and the whole reply is refused, not cut short.
TEST(RconClient, PacketLimitsAtTheEdges) {
  std::string body8182(8182, 'x');
  Server s(json{{"reply", body8182}});
  auto r = run(rcon_command("127.0.0.1", s.port, "secret", "big", quick()));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->size(), 8182u);

  Server too_big(json{{"reply", body8182 + "y"}});
  auto r2 = run(rcon_command("127.0.0.1", too_big.port, "secret", "big", quick()));
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(code_of(r2.error()), "rust.rcon.invalidPacket");
}

TEST(RconClient, ConnectionFailures) {
  // a port nobody listens on: bind one, note it, close it
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = a.local_endpoint().port();
  a.close();
  auto refused = run(rcon_command("127.0.0.1", port, "x", "status", quick()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "rust.rcon.connectionFailed");

  // An empty host ends in the same code as a refused connection, so callers need not tell the two
  // apart.
  auto empty_host = run(rcon_command("", 32330, "x", "status", quick()));
  ASSERT_FALSE(empty_host.has_value());
  EXPECT_EQ(code_of(empty_host.error()), "rust.rcon.connectionFailed");
}

// A loopback listener that never accepts, with its accept queue full: the kernel drops further
// connection requests, so a connect to it neither succeeds nor fails.
class FullListener {
 public:
  FullListener() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // The acceptor's constructor already listens with its default queue length; this second call
    // shrinks the queue to 0.
    acceptor_.listen(0);
    // One connection fills a queue of length 0; the others make sure of it.
    for (int i = 0; i < 3; ++i) {
      fillers_.emplace_back(io_);
      fillers_.back().async_connect(acceptor_.local_endpoint(), [](boost::system::error_code) {});
    }
    // Returns after one completed connect or after 5 s. The context is not run again, so the other
    // connects stay as they are while the test uses the port.
    io_.run_one_for(5s);  // the first one is in
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Declared first so that it is destroyed last: the acceptor and the sockets below refer to it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<boost::asio::ip::tcp::socket> fillers_;
};

// The name "localhost" has to be resolved first and may give more than one address, and the
// connect limit has to hold on that way too.
TEST(RconClient, ConnectLimit) {
  FullListener server;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    RconTimeouts limits = quick();
    limits.connect = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto r = run(rcon_command(host, server.port(), "x", "status", limits));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(code_of(r.error()), "rust.rcon.connectionTimeout");
    // The lower bound shows that the client really waited and did not fail at once; 10 ms are left
    // for timer rounding.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 3s);  // the limit, not the system's own connect time-out of minutes
  }
}

// Runs the commands through the command table with a signed-in user. The fixture keeps its own
// pointer to the AuthState it registers, so a test can sign the user out afterwards.
class RconCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auth = std::make_shared<AuthState>();
    auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
    app.states().manage(auth);
  }
  test::FakeApp app;
  std::shared_ptr<AuthState> auth;
};

// The first player's name contains a comma itself, so "0. Smith, John, 333" gives 333 only if the
// id is taken after the last comma; the first comma would give John.
TEST_F(RconCommands, FirstPlayerIdThroughTheCommand) {
  Server s(json{{"reply", "0. Smith, John, 333\n1. Bob, 222\n"}});
  json args = {{"rconConfig", {{"host", "127.0.0.1"}, {"port", s.port}, {"password", "secret"}}}};
  auto a = test::invoke_and_wait(commands::command_table(), app, "rcon_first_player_id", args, 30s);
  // There are two levels here: the outer one is empty when no answer came in time, the inner one
  // holds either the value or the error text.
  ASSERT_TRUE(a.result && a.result->has_value()) << (a.result ? a.result->error() : "no answer");
  EXPECT_EQ(**a.result, "333");
  s.proc.wait_line("CMD ", 5s);
  auto cmds = s.commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0]["body"], "ListPlayers");

  Server empty(json{{"reply", "No Players Connected"}});
  args["rconConfig"]["port"] = empty.port;
  a = test::invoke_and_wait(commands::command_table(), app, "rcon_first_player_id", args, 30s);
  ASSERT_TRUE(a.result && !a.result->has_value());
  EXPECT_EQ(code_of(a.result->error()), "rust.rcon.noPlayers");
}

// The server is up and reachable, so the code can only come from the session check and not from a
// failed connection.
TEST_F(RconCommands, SignedOutOpensNoConnection) {
  auth->session.reset();
  Server s(json::object());
  json args = {{"rconConfig", {{"host", "127.0.0.1"}, {"port", s.port}}}};
  auto a = test::invoke_and_wait(commands::command_table(), app, "rcon_first_player_id", args, 30s);
  ASSERT_TRUE(a.result && !a.result->has_value());
  EXPECT_EQ(code_of(a.result->error()), "rust.auth.required");
}

TEST_F(RconCommands, ActionSubstitutesIdentityAndSafeNickname) {
  struct Case {
    std::string target;
    json steam;
    std::string user;
    std::string sent;
  };
  // Without a steamId its placeholder becomes empty and both spaces around it stay, as in "kick
  // Ana". A repeated rcon: prefix is removed as well, and a bare one still sends an empty command.
  // From the nickname the semicolon, line feed and carriage return are dropped, so three would-be
  // commands arrive as the one text AnaDoExitSaveWorld.
  const std::vector<Case> cases = {
      {"rcon:kick {steamid} {nickname}", "7656", "Ana", "kick 7656 Ana"},
      {"rcon:kick {steamid} {nickname}", nullptr, "Ana", "kick  Ana"},
      {"rcon:rcon:say hi", nullptr, "Ana", "say hi"},
      {"rcon:", nullptr, "Ana", ""},
      // a viewer's name cannot end the command or chain another one
      {"rcon:say {nickname}", nullptr, "Ana;DoExit\nSaveWorld\r", "say AnaDoExitSaveWorld"},
      {"rcon:say {nickname}", "{nickname}", "Bo", "say Bo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " / " + c.user);
    Server s(json::object());
    json config = {{"host", "127.0.0.1"}, {"port", s.port}, {"password", "secret"}};
    // A null row leaves the key out altogether instead of sending a JSON null.
    if (!c.steam.is_null()) config["steamId"] = c.steam;
    json args = {{"action", {{"value", c.target}}}, {"username", c.user}, {"rconConfig", config}};
    auto a = test::invoke_and_wait(commands::command_table(), app, "execute_action", args, 30s);
    ASSERT_TRUE(a.result && a.result->has_value()) << (a.result ? a.result->error() : "no answer");
    s.proc.wait_line("CMD ", 5s);
    auto cmds = s.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0]["body"], c.sent);
    EXPECT_EQ(**a.result, c.sent.empty() ? "ok:" : "ok:" + c.sent);
  }
}

// The server demands the host's own default password while the config has no password key, so a
// reply to the command proves that the default was filled in.
TEST_F(RconCommands, DefaultPasswordWhenConfigHasNone) {
  Server s(json{{"password", default_rcon_password()}});
  json args = {{"action", {{"value", "rcon:status"}}}, {"rconConfig", {{"host", "127.0.0.1"}, {"port", s.port}}}};
  auto a = test::invoke_and_wait(commands::command_table(), app, "execute_action", args, 30s);
  ASSERT_TRUE(a.result && a.result->has_value()) << (a.result ? a.result->error() : "no answer");
  EXPECT_EQ(**a.result, "ok:status");
}

}  // namespace
}  // namespace brimo
