// Webhook, Roblox and GIF requests against Node peers on loopback: a game modification's endpoint that
// checks every signature with Node's crypto over the path and query it received, and the stand-in of
// the live service, whose request log holds the Roblox and GIF bodies byte for byte.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <set>

#include "app/command_table.hpp"
#include "core/http.hpp"
#include "core/image_codec.hpp"
#include "session/session.hpp"
#include "core/ui_message.hpp"
#include "support/peer_process.hpp"
#include "support/stand_in.hpp"
#include "support/raw_http_server.hpp"
#include "session/server_config.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// Keys of this test run, handed to the host through its settings' environment variables and to the
// receiver directly, so the receiver shares nothing with the host's code.
constexpr const char* kRe4Key = "0f1e2d3c4b5a69788796a5b4c3d2e1f000112233445566778899aabbccddeeff";
// Differs from kRe4Key, so a request signed with the other profile's key cannot verify.
constexpr const char* kMinecraftKey = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

// The Node endpoint that receives webhooks. As soon as the constructor returns, the port is known
// and URLs can be built from base(); a port of 0 means the process did not report one.
struct Receiver {
  test::PeerProcess proc;
  std::uint16_t port = 0;
  explicit Receiver(json opts) : proc({"node", test::peer_script("webhook_receiver.mjs"), opts.dump()}) {
    if (auto p = proc.wait_line("PORT ")) port = static_cast<std::uint16_t>(std::stoi(*p));
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // The next request not yet looked at; the host may have its answer before this side's line is read.
  json last() {
    // Waits for one line more than were seen before. The size check below, not the result of this
    // wait, decides whether a request came; without one the caller gets a null value.
    proc.wait_count("REQ ", seen + 1, 10s);
    auto all = proc.lines_with("REQ ");
    if (all.size() <= seen) return json();
    // Jumps to the newest line: if two requests arrived since the last call, only the second is
    // returned and the first is skipped.
    seen = all.size();
    return json::parse(all.back());
  }
  std::size_t seen = 0;
  std::size_t count() { return proc.lines_with("REQ ").size(); }
};

// Extra options are laid over the defaults by top-level key, so passing "profiles" would replace
// both keys and not add to them.
json receiver_opts(json extra = json::object()) {
  json o = {{"profiles", {{"BRIMO-RE4-HMAC-V1", kRe4Key}, {"BRIMO-MINECRAFT-HMAC-V1", kMinecraftKey}}}};
  for (auto& [k, v] : extra.items()) o[k] = v;
  return o;
}

// Gives a readable text for each outcome: no answer, a success, a ui-message code, or the raw
// error when it is no ui-message. That makes it usable both in comparisons and as the message of a
// failed assertion.
std::string code_of(const test::Answer& a) {
  if (!a.result) return "<no answer>";
  if (a.result->has_value()) return "<ok: " + (*a.result)->dump() + ">";
  auto rec = parse_ui_message_text(a.result->error());
  return rec ? (*rec)["code"].get<std::string>() : a.result->error();
}

class WebhookAction : public ::testing::Test {
 protected:
  // gtest calls this once before a suite's first test, and again for each suite derived from this
  // fixture, so the keys are in the environment before a command can ask for them.
  static void SetUpTestSuite() {
    setenv("BRIMO_WEBHOOK_KEY_RE4", kRe4Key, 1);
    setenv("BRIMO_WEBHOOK_KEY_MINECRAFT", kMinecraftKey, 1);
  }
  void SetUp() override {
    auth = std::make_shared<AuthState>();
    // The live request tests look for this token in the authorization header, and the unsigned
    // webhook test checks that no such header is sent.
    auth->session = Session{"tok-1", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
    app.states().manage(auth);
  }
  test::Answer run(json args) {
    return test::invoke_and_wait(commands::command_table(), app, "execute_action", std::move(args), 30s);
  }
  test::FakeApp app;
  std::shared_ptr<AuthState> auth;
};

TEST_F(WebhookAction, UnsignedFormPostToTheUrlAsParsed) {
  Receiver r(receiver_opts());
  struct Case {
    std::string path;
    json user;
    std::string body;
    std::string target;
  };
  // In the form body a space becomes + and & becomes %26, so a name cannot open a second field. A
  // null name falls back to "viewer", while an empty one is kept as empty. Dot segments are
  // resolved before sending: /a/../hook/./x arrives as /hook/x.
  const std::vector<Case> cases = {
      {"/hook?x=1", "Ana", "username=Ana", "/hook?x=1"},
      {"/hook", "Ana Maria&Co", "username=Ana+Maria%26Co", "/hook"},
      {"/hook", nullptr, "username=viewer", "/hook"},
      {"/hook", "", "username=", "/hook"},
      {"/a/../hook/./x", "Ana", "username=Ana", "/hook/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json args = {{"action", {{"url", r.base() + c.path}}}, {"username", c.user}};
    auto a = run(args);
    ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
    // The three escaped bytes are the UTF-8 form of the dash in the answer text, which ends with
    // the status and its reason phrase.
    EXPECT_EQ(**a.result, "webhook OK \xE2\x80\x94 status 200 OK");
    json req = r.last();
    ASSERT_TRUE(req.is_object());
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["target"], c.target);
    EXPECT_EQ(req["body"], c.body);
    EXPECT_EQ(req["contentType"], "application/x-www-form-urlencoded");
    // The user's session token is meant for the live service and must not reach a webhook's
    // endpoint.
    EXPECT_TRUE(req["authorization"].is_null());
    EXPECT_EQ(req["signedWith"], nullptr);
  }
}

TEST_F(WebhookAction, SignedRequestsVerifyAtTheReceiver) {
  Receiver r(receiver_opts());
  struct Case {
    std::string path;
    std::string auth;
    std::string user;
    std::string tag;
    std::string signed_user;
  };
  // The signature has to cover the target exactly as it goes out: with dot segments resolved, the
  // query in its given order, and %41 not decoded to A. The name is trimmed and cut before it is
  // signed, so 70 letters arrive as 64 and the blank and tab around the second name are gone.
  const std::vector<Case> cases = {
      {"/player/spawn?b=2&a=1", "re4-hmac-v1", "Ana", "BRIMO-RE4-HMAC-V1", "Ana"},
      {"/x/../player/./spawn", "re4-hmac-v1", " Zo\xC3\xAB\t", "BRIMO-RE4-HMAC-V1", "Zo\xC3\xAB"},
      {"/live/event?", "minecraft-hmac-v1", "Ana Maria", "BRIMO-MINECRAFT-HMAC-V1", "Ana Maria"},
      {"/anything?q=%41%20b", "minecraft-hmac-v1", std::string(70, 'a'), "BRIMO-MINECRAFT-HMAC-V1", std::string(64, 'a')},
  };
  // Equal nonces fall together in the set, so its final size matches the number of cases only if
  // each request had its own.
  std::set<std::string> nonces;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json args = {{"action", {{"url", r.base() + c.path}, {"auth", c.auth}}}, {"username", c.user}};
    auto a = run(args);
    ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
    json req = r.last();
    EXPECT_EQ(req["signedWith"], c.tag) << req.dump();
    auto fields = req["fields"];
    // The fields come as name and value pairs, which lets the test check their order as well as
    // their presence.
    ASSERT_EQ(fields.size(), 5u);
    const char* names[] = {"username", "auth_version", "auth_ts", "auth_nonce", "auth_sig"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fields[i][0], names[i]);
    EXPECT_EQ(fields[0][1], c.signed_user);
    EXPECT_EQ(fields[1][1], "1");
    nonces.insert(fields[3][1].get<std::string>());
  }
  EXPECT_EQ(nonces.size(), cases.size());
}

// The whole body is compared, so one additional signing field would make this fail.
TEST_F(WebhookAction, ExplicitNoneSendsNoSigningField) {
  Receiver r(receiver_opts());
  json args = {{"action", {{"url", r.base() + "/player"}, {"auth", "none"}}}, {"username", "Ana"}};
  auto a = run(args);
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  EXPECT_EQ(r.last()["body"], "username=Ana");
}

TEST_F(WebhookAction, StatusesBecomeTheirMessages) {
  Receiver r(receiver_opts({{"statusByPath", {{"/s401", 401}, {"/s503", 503}, {"/s500", 500}, {"/s204", 204}}}}));
  struct Case {
    std::string path;
    json auth;
    std::string code;
    json status;
  };
  // A 401 means a rejected signature only if the request was signed; unsigned, it is an ordinary
  // rejection that carries its status. A 503 reads as a game still starting in both cases. A null
  // status here means that the parameter is not checked.
  const std::vector<Case> cases = {
      {"/s401", "re4-hmac-v1", "rust.action.signatureRejected", nullptr},
      {"/s401", nullptr, "rust.action.webhookRejected", 401},
      {"/s503", nullptr, "rust.action.gameInitializing", nullptr},
      {"/s503", "re4-hmac-v1", "rust.action.gameInitializing", nullptr},
      {"/s500", nullptr, "rust.action.webhookRejected", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.auth.dump());
    json action = {{"url", r.base() + c.path}};
    // The key is set only for signed rows, so the others take the path of an action without any
    // auth setting.
    if (!c.auth.is_null()) action["auth"] = c.auth;
    auto a = run({{"action", action}, {"username", "Ana"}});
    ASSERT_TRUE(a.result && !a.result->has_value());
    auto rec = parse_ui_message_text(a.result->error());
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["code"], c.code);
    if (!c.status.is_null()) {
      EXPECT_EQ((*rec)["params"]["status"], c.status);
    }
  }
  // Success is not tied to 200: a 204 without a body passes, and its reason phrase appears in the
  // text. This call also leaves out the username.
  auto ok = run({{"action", {{"url", r.base() + "/s204"}}}});
  ASSERT_TRUE(ok.result && ok.result->has_value()) << code_of(ok);
  EXPECT_EQ(**ok.result, "webhook OK \xE2\x80\x94 status 204 No Content");
}

TEST_F(WebhookAction, TargetsThatAreNoUrlAndTheSteamIdPlaceholder) {
  for (const char* target : {"", "keypress", "RCON:status", "http://"}) {
    EXPECT_EQ(code_of(run({{"action", {{"value", target}}}})), "rust.action.invalidUrl") << target;
  }
  Receiver r(receiver_opts());
  // With no steamId to put in, the action fails before a request is made, rather than sending the
  // placeholder or an empty part.
  EXPECT_EQ(code_of(run({{"action", {{"url", r.base() + "/p/{steamid}"}}}})), "rust.action.gameIdentityRequired");
  // The id is trimmed at both ends, and the space inside it becomes %20 in the path and in the
  // query alike, not +.
  auto a = run({{"action", {{"url", r.base() + "/p/{steamid}?id={steamid}"}}}, {"rconConfig", {{"steamId", " 7656 1198 "}}}});
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  EXPECT_EQ(r.last()["target"], "/p/7656%201198?id=7656%201198");
}

TEST_F(WebhookAction, ViewerPictureAsTheLastField) {
  Receiver r(receiver_opts());
  // The prefix is compared as plain text and not by path segment, so /game also matches
  // /gamer/gift below.
  json payload = {{"profileImage", {{"field", "avatar_png"}, {"encoding", "png-base64"}, {"maxSide", 128}, {"pathPrefixes", {"/game"}}}}};
  // the picture goes only to matching paths; a bad payload never stops the webhook
  auto a = run({{"action", {{"url", r.base() + "/gamer/gift"}}},
                {"username", "Ana"},
                {"actionPayload", payload},
                {"profilePictureUrl", "  brimo-test://profile-image "}});
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  json fields = r.last()["fields"];
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1][0], "avatar_png");
  std::string b64 = fields[1][1];
  std::string png(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()), reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  // EVP_DecodeBlock counts the padding as decoded zero bytes. Eight characters ending in == give 6
  // bytes, of which 2 are padding, leaving 4; without this cut the PNG would carry extra zeros at
  // its end.
  png.resize(static_cast<std::size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
  auto img = image::decode(png);
  ASSERT_TRUE(img) << img.error();
  // The result is measured after decoding, so this shows that the picture was brought to the
  // maxSide of the payload and is sent with four channels.
  EXPECT_EQ(img->width, 128u);
  EXPECT_EQ(img->height, 128u);
  EXPECT_EQ(img->channels, 4);

  // The path matches the prefix here and the picture URL is a good one, so the malformed payload
  // alone is what leaves the username as the only field.
  for (json bad : {json("profile"), json{{"profileImage", "x"}}}) {
    auto b = run({{"action", {{"url", r.base() + "/game"}}}, {"actionPayload", bad}, {"profilePictureUrl", "brimo-test://profile-image"}});
    ASSERT_TRUE(b.result && b.result->has_value()) << code_of(b);
    EXPECT_EQ(r.last()["fields"].size(), 1u);
  }
  // No prefix matches /other, so the picture is left out and its unusable URL has no effect on the
  // webhook.
  auto other = run({{"action", {{"url", r.base() + "/other"}}}, {"actionPayload", payload}, {"profilePictureUrl", "http://bad"}});
  ASSERT_TRUE(other.result && other.result->has_value()) << code_of(other);
  EXPECT_EQ(r.last()["fields"].size(), 1u);
}

// The action's own limit of 8 s ends well before the 30 s that run() waits, so the test sees the
// action's error and not a missing answer.
TEST_F(WebhookAction, SilentEndpointTimesOut) {
  Receiver r(receiver_opts({{"hang", true}}));
  auto a = run({{"action", {{"url", r.base() + "/hook"}}}});
  EXPECT_EQ(code_of(a), "rust.action.webhookFailed");
}

// A game endpoint whose answer head comes at once and whose body is slow, huge or short; the status
// in the head is what the action reports, whatever the body does after it.
void head_then_body(const test::RawRequest& req, test::RawConnection& c) {
  const std::string& t = req.target;
  std::string status = t.starts_with("/s503") ? "503 Service Unavailable" : "200 OK";
  if (t.ends_with("/slow")) {
    // Promises 100 bytes and sends 6, so a client that waits for the whole body is kept waiting.
    c.write("HTTP/1.1 " + status + "\r\nContent-Length: 100\r\n\r\n{\"ok\":");
    c.sleep(30s);  // past the action's 8 s: only the head can make it in time
    c.close();
  } else if (t.ends_with("/huge")) {
    c.write("HTTP/1.1 " + status + "\r\nContent-Length: 100000000000\r\n\r\n");
    // Sends at most 100 pieces of 10000 bytes, 1 MB of the 100 GB promised, and stops sooner when
    // a write fails because the client has hung up.
    for (int i = 0; i < 100 && c.write(std::string(10000, 'x')); ++i) {}
    c.close();
  } else {
    // The body is complete at 2 bytes, so the connection can carry another request afterwards.
    c.write("HTTP/1.1 " + status + "\r\nContent-Length: 2\r\n\r\nok");
  }
}

TEST_F(WebhookAction, TheHeadsStatusDecidesWhateverTheBodyDoes) {
  test::RawHttpServer game(head_then_body, {.keep_alive = true});
  struct Case {
    std::string path;
    std::string outcome;  // the answer text, or the message code
  };
  const std::vector<Case> cases = {
      {"/hook/slow", "webhook OK \xE2\x80\x94 status 200 OK"},
      {"/hook/huge", "webhook OK \xE2\x80\x94 status 200 OK"},
      {"/s503/slow", "rust.action.gameInitializing"},
      {"/s503/huge", "rust.action.gameInitializing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = run({{"action", {{"url", game.url(c.path)}}}, {"username", "Ana"}});
    ASSERT_TRUE(a.result) << "no answer";
    // Picks the answer text on success and the message code on failure, so one column of the table
    // serves both.
    EXPECT_EQ(a.result->has_value() ? (*a.result)->get<std::string>() : code_of(a), c.outcome);
  }
}

// Three requests over one accepted connection: the client has to read the short body to its end
// and put the connection back. Dropping it after the head, as suits the slow and huge bodies,
// would show up as more accepts.
TEST_F(WebhookAction, ShortAnswersKeepTheirConnection) {
  test::RawHttpServer game(head_then_body, {.keep_alive = true});
  for (int i = 0; i < 3; ++i) {
    auto a = run({{"action", {{"url", game.url("/hook")}}}, {"username", "Ana"}});
    ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  }
  EXPECT_EQ(game.requests().size(), 3u);
  EXPECT_EQ(game.accepts(), 1);
}


class LiveRequests : public WebhookAction {
 protected:
  void SetUp() override {
    // The base class registers the signed-in session, which the requests to the live service take
    // their token from.
    WebhookAction::SetUp();
    live = std::make_unique<test::StandIn>("live");
    // Both answers are standing ones, so a test may send as many requests as it likes. The DENY
    // path gives a well-formed session code that the service itself refuses.
    live->next(json::array({{{"path", "/roblox/session/DENY/event"}, {"status", 403}, {"times", "always"}},
                               {{"path", "/api/uploads/gif-effect"}, {"status", 204}, {"times", "always"}}}));
    // Has to come before the first read of the configuration, which keeps its values for the rest
    // of the process. The check below compares only the part from the last colon on, the port, so
    // another spelling of the loopback host does not matter.
    setenv("BRIMO_LIVE_SERVER_URL", live->origin().c_str(), 1);
    auto cfg = current_server_config();
    ASSERT_TRUE(cfg) << cfg.error();
    // the service configuration is read once per process; these tests run one per process under ctest
    if (cfg->live_http_base.find(live->origin().substr(live->origin().rfind(':'))) == std::string::npos)
      GTEST_SKIP() << "service configuration was read before this test; run it on its own";
  }
  std::unique_ptr<test::StandIn> live;
  // The last request the live stand-in received, control calls excluded (null when none).
  json last_request() {
    json all = live->requests();
    return all.is_array() && !all.empty() ? all.back() : json();
  }
  // Taken before and after a call, this shows whether anything was sent.
  std::size_t request_count() { return live->requests().size(); }
};

TEST_F(LiveRequests, RobloxBodyAndAnswers) {
  // Blanks around the type and around the session code are trimmed, so this sends "give" with
  // quantity 3 to session AB12.
  auto a = run({{"action", {{"value", "roblox: give :3"}}}, {"robloxConfig", {{"code", " AB12 "}}}});
  ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
  EXPECT_EQ(**a.result, "roblox give x3 \xE2\x80\x94 status 200 OK");
  json req = last_request();
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["url"], "/roblox/session/AB12/event");
  // Compared as text and not as parsed JSON, so key order and spacing count too; with no username
  // given, "viewer" is filled in.
  EXPECT_EQ(req["body"], R"({"quantity":3,"type":"give","username":"viewer"})");
  EXPECT_EQ(req["headers"]["authorization"], "Bearer tok-1");
  EXPECT_EQ(req["headers"]["content-type"], "application/json");

  struct Case {
    std::string target;
    std::uint64_t quantity;
  };
  // A quantity that is missing, zero, negative or no plain number becomes 1, so both -7 and 5:x
  // give 1. A leading plus is accepted, and 2000000 is held at the upper limit of 1000000.
  for (const auto& c : std::vector<Case>{{"roblox:give", 1}, {"roblox:give:0", 1}, {"roblox:give:+7", 7}, {"roblox:give:-7", 1},
                                         {"roblox:give:2000000", 1000000}, {"roblox:give:5:x", 1}}) {
    auto b = run({{"action", {{"value", c.target}}}, {"robloxConfig", {{"code", "AB12"}}}});
    ASSERT_TRUE(b.result && b.result->has_value()) << code_of(b);
    EXPECT_EQ(json::parse(last_request()["body"].get<std::string>())["quantity"], c.quantity) << c.target;
  }

  // There is no session code in this call either, yet the missing type is what gets reported, so
  // the type is checked first.
  EXPECT_EQ(code_of(run({{"action", {{"value", "roblox:"}}}})), "rust.action.robloxTypeMissing");
  EXPECT_EQ(code_of(run({{"action", {{"value", "roblox:  :5"}}}})), "rust.action.robloxTypeMissing");
  EXPECT_EQ(code_of(run({{"action", {{"value", "roblox:give"}}}})), "rust.action.robloxNoSession");
  EXPECT_EQ(code_of(run({{"action", {{"value", "roblox:give"}}}, {"robloxConfig", {{"code", ""}}}})), "rust.action.robloxNoSession");
  // A code with a character that is not allowed has its own error, apart from the one for a
  // missing or empty code.
  EXPECT_EQ(code_of(run({{"action", {{"value", "roblox:give"}}}, {"robloxConfig", {{"code", "AB-12"}}}})), "rust.action.robloxBadSession");
  auto denied = run({{"action", {{"value", "roblox:give"}}}, {"robloxConfig", {{"code", "DENY"}}}});
  EXPECT_EQ(code_of(denied), "rust.action.robloxSendRejected");
}

TEST_F(LiveRequests, GifEffectTestBodies) {
  struct Case {
    json args;
    std::string body;
  };
  // Missing and null values both take the defaults of 1200 ms and slot 1. Out-of-range values are
  // moved to the nearest limit: 50 becomes 100, 300001 becomes 300000, slot 0 becomes 1. Slot 256
  // gives 6, which shows that the limit applies to the full number; cut to 8 bits first it would
  // be 0 and end as 1.
  const std::vector<Case> cases = {
      // arguments as the page sends them: JSON text, whose positive numbers read as unsigned
      {json::parse(R"({"imageId":"abc"})"), R"({"durationMs":1200,"imageId":"abc","sourceSlot":1})"},
      {json::parse(R"({"imageId":"","durationMs":50,"sourceSlot":0})"), R"({"durationMs":100,"imageId":"","sourceSlot":1})"},
      {json::parse(R"({"imageId":"x","durationMs":300001,"sourceSlot":256})"), R"({"durationMs":300000,"imageId":"x","sourceSlot":6})"},
      {json::parse(R"({"imageId":"x","durationMs":null,"sourceSlot":null})"), R"({"durationMs":1200,"imageId":"x","sourceSlot":1})"},
  };
  for (const auto& c : cases) {
    auto a = test::invoke_and_wait(commands::command_table(), app, "gif_effect_test", c.args, 30s);
    ASSERT_TRUE(a.result && a.result->has_value()) << code_of(a);
    EXPECT_TRUE((*a.result)->is_null());
    json req = last_request();
    EXPECT_EQ(req["url"], "/api/uploads/gif-effect");
    EXPECT_EQ(req["body"], c.body);
    EXPECT_EQ(req["headers"]["authorization"], "Bearer tok-1");
    EXPECT_EQ(req["headers"]["content-type"], "application/json");
  }
  // Values of the wrong kind are refused and not adjusted: -1 is not raised to 100, and 1.5 is not
  // rounded. The unchanged request count shows that the refusal comes before sending.
  for (json bad : {json::parse(R"({"imageId":"x","durationMs":-1})"), json::parse(R"({"imageId":"x","durationMs":1.5})"),
                   json::parse(R"({"imageId":5})")}) {
    std::size_t before = request_count();
    auto a = test::invoke_and_wait(commands::command_table(), app, "gif_effect_test", bad, 30s);
    ASSERT_TRUE(a.result && !a.result->has_value());
    EXPECT_EQ(request_count(), before);
  }
  for (auto [id, status] : std::vector<std::pair<std::string, int>>{{"refused-404", 404}, {"refused-500", 500}}) {
    live->reset();  // drops the standing 204 answer
    live->next(json{{"path", "/api/uploads/gif-effect"}, {"status", status}});
    auto a = test::invoke_and_wait(commands::command_table(), app, "gif_effect_test", json{{"imageId", id}}, 30s);
    ASSERT_TRUE(a.result && !a.result->has_value());
    auto rec = parse_ui_message_text(a.result->error());
    EXPECT_EQ((*rec)["code"], "rust.gif.testRejected");
    // The service's own status is passed on in the message, so 404 and 500 stay distinguishable
    // under the same code.
    EXPECT_EQ((*rec)["params"]["status"], status);
  }
  // Kept for the end, because signed-in calls on this fixture would fail from here on.
  auth->session.reset();
  EXPECT_EQ(code_of(test::invoke_and_wait(commands::command_table(), app, "gif_effect_test", json{{"imageId", "x"}}, 30s)),
            "rust.auth.required");
}

// The live service as a raw server whose answer heads come at once and whose bodies never end in time.
class SlowLiveBodies : public WebhookAction {
 protected:
  void SetUp() override {
    WebhookAction::SetUp();
    // Gives the same answer to any request: a full head that promises 100 bytes, then a single
    // one.
    live = std::make_unique<test::RawHttpServer>([](const test::RawRequest&, test::RawConnection& c) {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
      c.sleep(60s);  // past the GIF request's 30 s too
      c.close();
    });
    setenv("BRIMO_LIVE_SERVER_URL", live->url("").c_str(), 1);
    auto cfg = current_server_config();
    ASSERT_TRUE(cfg) << cfg.error();
    // the service configuration is read once per process; these tests run one per process under ctest
    if (cfg->live_http_base.find(":" + std::to_string(live->port())) == std::string::npos)
      GTEST_SKIP() << "service configuration was read before this test; run it on its own";
  }
  std::unique_ptr<test::RawHttpServer> live;
};

TEST_F(SlowLiveBodies, RobloxAndGifAcceptedAtTheirHead) {
  auto roblox = run({{"action", {{"value", "roblox:give:2"}}}, {"robloxConfig", {{"code", "AB12"}}}});
  ASSERT_TRUE(roblox.result && roblox.result->has_value()) << code_of(roblox);
  EXPECT_EQ(**roblox.result, "roblox give x2 \xE2\x80\x94 status 200 OK");
  // Waits longer than the GIF request's own 30 s, so a client that held out for the body would
  // show its error here and not a missing answer.
  auto gif = test::invoke_and_wait(commands::command_table(), app, "gif_effect_test", json{{"imageId", "x"}}, 60s);
  ASSERT_TRUE(gif.result && gif.result->has_value()) << code_of(gif);
  EXPECT_TRUE((*gif.result)->is_null());
  // One request for each action, so neither was sent a second time because of the unfinished body.
  EXPECT_EQ(live->requests().size(), 2u);
}

}  // namespace
}  // namespace brimo
