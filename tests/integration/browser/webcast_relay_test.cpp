// The relay end to end on loopback: the webcast stand-in over TLS with a test CA, the host's webcast
// connection and forwarder, and the live stand-in's "/relay" route.
#include "browser/webcast_relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "browser/relay_frames.hpp"
#include "browser/relay_queue.hpp"
#include "core/text.hpp"
#include "support/peer_process.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"
#include "support/test_certificates.hpp"

namespace brimo::browser {
namespace {

using namespace std::chrono_literals;

std::string hex(std::string_view b) {
  return text::to_hex_lower(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

// The log lines of the relay, waited on.
struct LogSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void add(std::string_view s) {
    std::lock_guard l(m);
    lines.emplace_back(s);
    cv.notify_all();
  }
  bool wait_for(const std::string& needle, std::chrono::milliseconds t = 15s, std::size_t count = 1) {
    std::unique_lock l(m);
    return cv.wait_for(l, t, [&] {
      std::size_t n = 0;
      for (const auto& x : lines) n += x.find(needle) != std::string::npos;
      return n >= count;
    });
  }
  std::string all() {
    std::lock_guard l(m);
    std::string s;
    for (const auto& x : lines) s += x + "\n";
    return s;
  }
};

class WebcastRelay : public testing::Test {
 protected:
  void SetUp() override {
    auto ca = test::make_test_ca(dir.path(), "ca");
    ASSERT_TRUE(ca);
    auto cert = test::issue_test_certificate(dir.path(), "webcast", *ca, {"localhost"});
    ASSERT_TRUE(cert);
    webcast = std::make_unique<test::PeerProcess>(std::vector<std::string>{
        "node", test::peer_script("webcast_server.mjs"), "--key", cert->key, "--cert", cert->cert});
    auto l = webcast->wait_type("listening");
    ASSERT_TRUE(l.is_object());
    webcast_port = l["port"].get<int>();
    live = std::make_unique<test::StandIn>("live");
    live_port = live->port();

    auto e = std::make_shared<RelayEnv>();
    e->log = [this](std::string_view s) { sink.add(s); };
    e->access_token = [this]() -> std::optional<std::string> { return token; };
    e->live_ws_url = [this](std::string_view path) -> std::expected<std::string, std::string> {
      return "ws://127.0.0.1:" + std::to_string(live_port.load()) + std::string(path);
    };
    e->cookies = [] { return CapturedCookies{"S3ss10n", "TtW1d"}; };
    e->tls = default_relay_tls();
    e->tls->load_verify_file(ca->cert);
    e->site_origin = "https://www.platform.example";
    env = e;
  }
  void TearDown() override {
    relay_generation().fetch_add(1);  // ends whatever this test started
    if (gen) sink.wait_for("[relay gen#" + std::to_string(gen) + "] encerrou", 3s);
  }

  std::string url() const {
    return "wss://localhost:" + std::to_string(webcast_port) +
           "/webcast/im/push/v2/?room_id=7312&signature=S1GN";
  }
  void start(std::vector<std::string> handshake) {
    gen = relay_generation().fetch_add(1) + 1;
    start_relay_generation(env, url(), std::move(handshake), gen);
  }
  std::vector<std::string> relayed() {
    std::vector<std::string> out;
    const json state = live->get("/__control/relay");
    for (const auto& f : state["frames"]) out.push_back(f["hex"].get<std::string>());
    return out;
  }
  bool wait_relayed(std::size_t n, std::chrono::milliseconds t = 15s) {
    const auto end = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < end) {
      if (relayed().size() >= n) return true;
      std::this_thread::sleep_for(20ms);  // polling a peer process: nothing to wait on
    }
    return false;
  }
  std::vector<std::string> received_by_webcast() {
    std::vector<std::string> out;
    for (const auto& l : webcast->lines())
      if (l.value("type", "") == "received") out.push_back(l["hex"].get<std::string>());
    return out;
  }

  test::TempDir dir;
  std::unique_ptr<test::PeerProcess> webcast;
  int webcast_port = 0;
  std::unique_ptr<test::StandIn> live;
  std::atomic<int> live_port{0};
  std::optional<std::string> token = "tok en/1&x";
  LogSink sink;
  std::shared_ptr<RelayEnv> env;
  std::uint64_t gen = 0;
};

// A push frame with field 1 and the acknowledgement id, then some payload.
std::string push_frame(std::uint64_t id, std::string payload) {
  std::string f = "\x08\x01\x10";
  f += build_ack_frame(id).substr(1, build_ack_frame(id).size() - 13);
  return f + "\x1A" + static_cast<char>(payload.size()) + payload;
}

TEST_F(WebcastRelay, ReplaysTheHandshakeAcksEachFrameAndForwardsThemInOrder) {
  const std::string hb("\x3A\x02hb\x00\xFF", 6);
  const std::string enter = std::string("\x0A\x0Dim_enter_room") + std::string(1, '\0');
  start({hb, enter});

  auto connected = webcast->wait_type("connected");
  ASSERT_TRUE(connected.is_object());
  EXPECT_EQ(connected["url"], "/webcast/im/push/v2/?room_id=7312&signature=S1GN");
  std::map<std::string, std::string> h;
  for (const auto& p : connected["headers"]) h[text::to_lower_ascii(p[0].get<std::string>())] = p[1];
  EXPECT_EQ(h["origin"], "https://www.platform.example");
  EXPECT_EQ(h["referer"], "https://www.platform.example/");
  EXPECT_EQ(h["user-agent"], kWebcastUserAgent);
  EXPECT_EQ(h["accept"], "text/html,application/json,application/protobuf");
  EXPECT_EQ(h["accept-encoding"], "gzip, deflate, br, zstd");
  EXPECT_EQ(h["accept-language"], "en-US,en;q=0.9");
  EXPECT_EQ(h["cache-control"], "no-cache");
  EXPECT_EQ(h["pragma"], "no-cache");
  EXPECT_EQ(h["sec-websocket-extensions"], "permessage-deflate; client_max_window_bits");
  EXPECT_EQ(h["cookie"], "sessionid=S3ss10n; ttwid=TtW1d;");

  ASSERT_TRUE(webcast->wait_for([](const auto& ls) {
    return std::count_if(ls.begin(), ls.end(),
                         [](const json& l) { return l.value("type", "") == "received"; }) >= 2;
  }));
  EXPECT_EQ(received_by_webcast(), (std::vector<std::string>{hex(hb), hex(enter)}));

  // Frames with ids, one without (acknowledged with the latest id), one large.
  const std::vector<std::string> frames = {push_frame(150, "a"), push_frame(7, "bb"), "\x1A\x01z",
                                           push_frame(1ull << 40, std::string(100, 'c')),
                                           std::string(20'000, '\x1A')};
  std::string cmd = "send ";
  for (std::size_t i = 0; i < frames.size(); ++i) cmd += (i ? "," : "") + hex(frames[i]);
  webcast->send(cmd);

  ASSERT_TRUE(wait_relayed(frames.size())) << sink.all();
  std::vector<std::string> want;
  for (const auto& f : frames) want.push_back(hex(f));
  EXPECT_EQ(relayed(), want);
  const json state = live->get("/__control/relay");
  const json rel = state["frames"][0];
  EXPECT_EQ(rel["token"], "tok en/1&x");  // percent-encoded on the way, decoded by the service
  EXPECT_EQ(rel["roomId"], "7312");

  ASSERT_TRUE(webcast->wait_for([](const auto& ls) {
    return std::count_if(ls.begin(), ls.end(),
                         [](const json& l) { return l.value("type", "") == "received"; }) >= 7;
  }));
  const auto got = received_by_webcast();
  const std::vector<std::string> acks = {got.begin() + 2, got.begin() + 7};
  EXPECT_EQ(acks, (std::vector<std::string>{hex(build_ack_frame(150)), hex(build_ack_frame(7)),
                                            hex(build_ack_frame(7)), hex(build_ack_frame(1ull << 40)),
                                            hex(build_ack_frame(1ull << 40))}));

  // A newer generation ends both tasks within the 300 ms watch (plus the forwarder's report).
  const auto t0 = std::chrono::steady_clock::now();
  relay_generation().fetch_add(1);
  ASSERT_TRUE(sink.wait_for("superado por reconexao", 2s)) << sink.all();
  ASSERT_TRUE(sink.wait_for("[relay gen#" + std::to_string(gen) + "] encerrou", 2s));
  ASSERT_TRUE(sink.wait_for("[relay->3417] cancelado", 2s)) << sink.all();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);

  const std::string log = sink.all();
  for (const char* secret : {"S1GN", "S3ss10n", "TtW1d", "tok"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  EXPECT_NE(log.find("[relay] cookies pro handshake: sessionid=ok, ttwid=ok"), std::string::npos);
  EXPECT_NE(log.find("[relay] <= frame #1 (" + std::to_string(frames[0].size()) + " bytes) cursor=150"),
            std::string::npos);
  EXPECT_NE(log.find("[relay] <= frame #3 (3 bytes) cursor=7"), std::string::npos);
}

TEST_F(WebcastRelay, KeepsTheFrameInHandAndBacksOffWhileTheLiveServiceIsAway) {
  start({});
  ASSERT_TRUE(webcast->wait_type("connected").is_object());
  webcast->send("send " + hex(push_frame(1, "first")));
  ASSERT_TRUE(wait_relayed(1)) << sink.all();

  live->stop();
  ASSERT_TRUE(sink.wait_for("[relay->3417] conexao encerrada; reconectando")) << sink.all();
  std::vector<std::string> later;
  for (int i = 2; i <= 6; ++i) later.push_back(push_frame(i, "n" + std::to_string(i)));
  std::string cmd = "send ";
  for (std::size_t i = 0; i < later.size(); ++i) cmd += (i ? "," : "") + hex(later[i]);
  webcast->send(cmd);
  // Two failed attempts: after 0.5 s and 1 s of back-off.
  ASSERT_TRUE(sink.wait_for("[relay->3417] conexao falhou; nova tentativa agendada", 10s, 2)) << sink.all();

  live = std::make_unique<test::StandIn>("live");
  live_port = live->port();
  ASSERT_TRUE(wait_relayed(later.size(), 15s)) << sink.all();
  std::vector<std::string> want;
  for (const auto& f : later) want.push_back(hex(f));
  EXPECT_EQ(relayed(), want);
}

TEST_F(WebcastRelay, AStalledQueueStartsTheRelayAgainAsTheNextGeneration) {
  live->stop();  // the forwarder cannot deliver: the queue fills
  start({"hb"});
  ASSERT_TRUE(webcast->wait_type("connected").is_object());
  std::string cmd = "send ";
  for (int i = 1; i <= 257; ++i) cmd += (i > 1 ? "," : "") + hex(push_frame(i, "x"));
  webcast->send(cmd);
  ASSERT_TRUE(sink.wait_for("[relay->3417] relay encerrado: fila cheia (256/256 frames, ")) << sink.all();
  EXPECT_TRUE(sink.wait_for("[relay gen#" + std::to_string(gen) +
                            "] encerrou com erro: fila do relay para o servidor indisponivel: fila cheia"));
  ASSERT_TRUE(sink.wait_for("recomecando como geracao #" + std::to_string(gen + 1) + " em 500 ms"));
  EXPECT_TRUE(sink.wait_for("[relay->3417] cancelado"));  // the old forwarder ends
  // The new generation connects again and replays the handshake.
  ASSERT_TRUE(webcast->wait_for([](const std::vector<json>& ls) {
    return std::count_if(ls.begin(), ls.end(),
                         [](const json& l) { return l.value("type", "") == "connected"; }) >= 2;
  }));
  EXPECT_EQ(relay_generation().load(), gen + 1);
  gen = gen + 1;
}

TEST_F(WebcastRelay, AfterTheWebcastSideEndsTheForwarderDrainsOrGivesUpAfterFiveSeconds) {
  // Reachable: the frames still queued are delivered and the forwarder ends without a report.
  start({});
  ASSERT_TRUE(webcast->wait_type("connected").is_object());
  webcast->send("send " + hex(push_frame(1, "a")) + "," + hex(push_frame(2, "b")) + "," +
                hex(push_frame(3, "c")));
  ASSERT_TRUE(sink.wait_for("<= frame #3"));
  webcast->send("close");
  ASSERT_TRUE(
      sink.wait_for("[relay] servidor mandou Close: Some(CloseFrame { code: 1000, reason: \"bye\" })"))
      << sink.all();
  ASSERT_TRUE(wait_relayed(3));
  EXPECT_FALSE(sink.wait_for("pendentes=", 300ms));

  // Unreachable: five seconds after the webcast side ended, the rest is reported and dropped.
  live->stop();
  start({});
  ASSERT_TRUE(webcast->wait_for([](const std::vector<json>& ls) {
    return std::count_if(ls.begin(), ls.end(),
                         [](const json& l) { return l.value("type", "") == "connected"; }) >= 2;
  }));
  webcast->send("send " + hex(push_frame(4, "d")) + "," + hex(push_frame(5, "e")));
  ASSERT_TRUE(sink.wait_for("<= frame #2", 15s, 2));
  webcast->send("close");
  ASSERT_TRUE(sink.wait_for("[relay gen#" + std::to_string(gen) + "] encerrou"));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(sink.wait_for("; pendentes=2 frames/", 8s)) << sink.all();
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_TRUE(sink.wait_for("[relay->3417] timeout da drenagem", 1s)) << sink.all();
}

TEST_F(WebcastRelay, RefusedHandshakeIsLoggedWithoutSecrets) {
  webcast->send("refuse 403");
  start({"x"});
  ASSERT_TRUE(sink.wait_for("encerrou com erro", 10s)) << sink.all();
  const std::string log = sink.all();
  EXPECT_NE(log.find("[relay] TikTok respondeu HTTP 403 Forbidden (esperado 101). Headers:"),
            std::string::npos);
  EXPECT_NE(log.find("[relay]   X-Reason: blocked"), std::string::npos);
  EXPECT_NE(log.find("[relay]   Set-Cookie: <REDACTED>"), std::string::npos);
  EXPECT_NE(log.find("[relay] corpo da resposta (18 bytes): denied ?sig=inbody"), std::string::npos) << log;
  EXPECT_EQ(log.find("secretcookie"), std::string::npos);
  EXPECT_EQ(log.find("S1GN"), std::string::npos);
  EXPECT_EQ(log.find("[relay] fim"), std::string::npos);
}

TEST_F(WebcastRelay, UntrustedCertificateIsRefused) {
  env->tls = default_relay_tls();  // without the test CA
  start({});
  ASSERT_TRUE(sink.wait_for("encerrou com erro", 10s)) << sink.all();
  EXPECT_NE(sink.all().find("[relay] erro de conexao (nao-HTTP): "), std::string::npos);
  EXPECT_EQ(webcast->count_type("connected"), 0u);
}

TEST_F(WebcastRelay, LateStartIsDropped) {
  gen = relay_generation().fetch_add(1) + 1;
  relay_generation().fetch_add(1);
  start_relay_generation(env, url(), {}, gen);
  EXPECT_TRUE(
      sink.wait_for("[relay gen#" + std::to_string(gen) + "] start atrasado cancelado antes de agendar", 1s));
  gen = 0;
}

}  // namespace
}  // namespace brimo::browser
