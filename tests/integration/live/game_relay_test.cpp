// The game relay against real peers: Node `ws` clients standing for game modifications, checking every
// frame's signature with Node's crypto.
#include "live/game_relay.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "store/app_store.hpp"
#include "support/open_files_limit.hpp"
#include "support/peer_process.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;
using test::FakeApp;
using test::PeerProcess;

// The key a game holds: XOR of the two build-time halves, worked out here on its own.
std::string game_key_hex() {
  auto byte = [](const char* hex, int i) { return std::stoi(std::string(hex + 2 * i, 2), nullptr, 16); };
  std::string out;
  char buf[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", byte(BRIMO_RELAY_KEY_HALF_A, i) ^ byte(BRIMO_RELAY_KEY_HALF_B, i));
    out += buf;
  }
  return out;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

std::vector<json> frames_in(const std::vector<json>& lines) {
  std::vector<json> out;
  for (auto& l : lines)
    if (l.value("type", "") == "frame") out.push_back(l);
  return out;
}
std::vector<json> frames_of(PeerProcess& p) { return frames_in(p.lines()); }
std::size_t count_frames(const std::vector<json>& lines) {
  std::size_t n = 0;
  for (auto& l : lines)
    if (l.value("type", "") == "frame") ++n;
  return n;
}

class GameRelay : public ::testing::Test {
 protected:
  virtual GameRelayLimits limits() const { return {}; }

  void SetUp() override {
    setenv("BRIMO_GAME_RELAY_PORT", "0", 1);
    app_->states().manage(state_);
    start_game_relay_with_limits(*app_, limits());
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard l(state_->listener->mutex);
      return state_->listener->port.has_value();
    }));
    std::lock_guard l(state_->listener->mutex);
    port_ = *state_->listener->port;
  }

  std::unique_ptr<PeerProcess> mod(const std::string& path, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"node", test::source_path("tests/peers/game_mod.mjs"), "--url",
                                     "ws://127.0.0.1:" + std::to_string(port_) + path, "--key", game_key_hex()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<PeerProcess>(args);
  }

  std::vector<std::uint64_t> status_counts() {
    std::vector<std::uint64_t> out;
    for (auto& e : app_->events())
      if (e.event == "game-relay-status") out.push_back(e.payload["count"].get<std::uint64_t>());
    return out;
  }

  // Leaked on purpose: relay tasks keep the handle for the life of the process, as in the app.
  FakeApp* app_ = new FakeApp();
  std::shared_ptr<GameRelayState> state_ = new_game_relay_state();
  std::uint16_t port_ = 0;
};

TEST_F(GameRelay, TwoGamesGetTheSameDataWithTheirOwnSignatures) {
  auto a = mod("/");
  auto b = mod("/any/path?with=query");
  ASSERT_FALSE(a->wait_type("open").is_null());
  ASSERT_FALSE(b->wait_type("open").is_null());
  ASSERT_TRUE(wait_until([&] { return state_->channel->subscriber_count() == 2; }));
  auto counts = status_counts();
  EXPECT_EQ(std::multiset<std::uint64_t>(counts.begin(), counts.end()), (std::multiset<std::uint64_t>{1, 2}));

  // With nothing pending the first frame a game gets is an empty ping.
  for (auto* p : {a.get(), b.get()}) {
    auto ping = p->wait_type("ping");
    ASSERT_FALSE(ping.is_null());
    EXPECT_EQ(ping["payload"], "");
    EXPECT_EQ(ping["afterFrames"], 0);
  }

  const std::vector<std::string> messages = {R"({"a":2,"b":1,"type":"like"})", R"({"nickname":"Zoë 🎁","x":"a\"b\\c"})",
                                             "plain text\nwith a line feed"};
  for (auto& m : messages) EXPECT_TRUE(state_->channel->send(m));
  for (auto* p : {a.get(), b.get()})
    ASSERT_TRUE(p->wait_for([&](auto& ls) { return frames_in(ls).size() == messages.size(); })) << "frames missing";
  auto fa = frames_of(*a), fb = frames_of(*b);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(fa[i]["verified"].get<bool>()) << fa[i].dump();
    EXPECT_TRUE(fb[i]["verified"].get<bool>()) << fb[i].dump();
    EXPECT_EQ(fa[i]["data"], messages[i]);
    EXPECT_EQ(fb[i]["data"], messages[i]);
    EXPECT_NE(fa[i]["nonce"], fb[i]["nonce"]);
    EXPECT_NE(fa[i]["sig"], fb[i]["sig"]);
  }

  // What a game sends changes nothing; a ping gets the layer's pong.
  a->send("send-text hello");
  a->send("send-binary {\"kind\":\"event\"}");
  a->send("send-ping");
  ASSERT_FALSE(a->wait_type("pong").is_null());
  EXPECT_EQ(state_->connected->load(), 2u);

  b->send("close");
  ASSERT_FALSE(b->wait_type("close").is_null());
  ASSERT_TRUE(wait_until([&] { return status_counts().size() == 3; }));
  EXPECT_EQ(status_counts().back(), 1u);
  a->send("close");
  auto closed = a->wait_type("close");
  ASSERT_FALSE(closed.is_null());
  ASSERT_TRUE(wait_until([&] { return status_counts().size() == 4; }));
  auto last = app_->events().back();
  EXPECT_EQ(last.event, "game-relay-status");
  EXPECT_EQ(last.payload.dump(), R"({"connected":false,"count":0})");

  auto answer = test::invoke_and_wait(commands::command_table(), *app_, "game_relay_status", json::object());
  ASSERT_TRUE(answer.result && answer.result->has_value());
  EXPECT_EQ((*answer.result)->dump(), R"({"connected":false,"count":0})");
}

TEST_F(GameRelay, AnEventBeforeTheGameConnectsIsNotReplayed) {
  EXPECT_FALSE(state_->channel->send(R"({"early":true})"));
  auto a = mod("/");
  ASSERT_FALSE(a->wait_type("ping").is_null());
  ASSERT_TRUE(wait_until([&] { return state_->channel->subscriber_count() == 1; }));
  EXPECT_TRUE(state_->channel->send(R"({"late":true})"));
  ASSERT_TRUE(a->wait_for([&](auto& ls) { return !frames_in(ls).empty(); }));
  EXPECT_EQ(frames_of(*a).front()["data"], R"({"late":true})");
}

TEST_F(GameRelay, RefusesBrowserAndForeignHandshakes) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"browser page origin", {"--origin", "https://evil.example"}, false},
      {"null origin of a sandboxed page", {"--origin", "null"}, false},
      {"rebound host name", {"--host", "evil.example:" + p}, false},
      {"loopback name on another port", {"--host", "127.0.0.1:1"}, false},
      {"localhost with this port", {"--host", "localhost:" + p}, true},
      {"upper-case localhost", {"--host", "LOCALHOST:" + p}, true},
  };
  for (auto& c : cases) {
    auto m = mod("/", c.args);
    ASSERT_TRUE(m->wait_for([](auto& ls) {
      for (auto& l : ls)
        if (l.value("type", "") == "open" || l.value("type", "") == "refused") return true;
      return false;
    })) << c.name;
    if (c.accepted) {
      EXPECT_EQ(m->count_type("open"), 1u) << c.name;
      m->send("close");
      ASSERT_FALSE(m->wait_type("close").is_null());
    } else {
      EXPECT_EQ(m->wait_type("refused")["status"], 403) << c.name;
    }
  }
  ASSERT_TRUE(wait_until([&] { return state_->connected->load() == 0; }));
  // Only the accepted ones were counted: in and out, twice.
  EXPECT_EQ(status_counts().size(), 4u);
}

TEST_F(GameRelay, APlainHttpRequestIsDropped) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::address_v4::loopback(), port_});
  std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  boost::asio::write(s, boost::asio::buffer(req));
  char buf[256];
  boost::system::error_code ec;
  auto n = s.read_some(boost::asio::buffer(buf), ec);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_EQ(state_->connected->load(), 0u);
  EXPECT_TRUE(status_counts().empty());
}

TEST_F(GameRelay, AStalledGameLosesOnlyItsOldestMessages) {
  auto slow = mod("/slow");
  auto fast = mod("/fast");
  ASSERT_FALSE(slow->wait_type("ping").is_null());
  ASSERT_FALSE(fast->wait_type("ping").is_null());
  ASSERT_TRUE(wait_until([&] { return state_->channel->subscriber_count() == 2; }));
  slow->send("pause");
  ASSERT_FALSE(slow->wait_type("paused").is_null());

  // Big messages so the stalled game's socket buffers fill; paced so the reading game keeps up.
  const std::string pad(16000, 'x');
  const int total = 3000, batch = 100;
  for (int sent = 0; sent < total;) {
    for (int i = 0; i < batch; ++i, ++sent) state_->channel->send(R"({"pad":")" + pad + R"(","seq":)" + std::to_string(sent) + "}");
    ASSERT_TRUE(fast->wait_for([&](auto& ls) { return static_cast<int>(count_frames(ls)) == sent; }, 60s))
        << "the reading game was held up at " << sent;
  }
  auto ff = frames_of(*fast);
  for (int i = 0; i < total; ++i) ASSERT_EQ(ff[i]["seq"], i);

  slow->send("resume");
  ASSERT_TRUE(slow->wait_for([&](auto& ls) {
    return !ls.empty() && ls.back().value("seq", -1) == total - 1;
  }, 60s));
  auto sf = frames_of(*slow);
  // A run from 0, one gap, then exactly the newest ring's worth, in order.
  std::size_t i = 0;
  while (i < sf.size() && sf[i]["seq"] == static_cast<int>(i)) ++i;
  ASSERT_LT(i, sf.size()) << "the stalled game lost nothing";
  ASSERT_EQ(sf.size() - i, kRelayChannelCapacity);
  for (std::size_t k = i; k < sf.size(); ++k) {
    EXPECT_TRUE(sf[k]["verified"].get<bool>());
    EXPECT_EQ(sf[k]["seq"], total - static_cast<int>(kRelayChannelCapacity) + static_cast<int>(k - i));
  }
}

// The process's resident memory and open descriptors, read through handles opened beforehand so that
// they can still be read when the process has no descriptor left to open.
class ProcessGauge {
 public:
  ProcessGauge() : status_(::open("/proc/self/status", O_RDONLY | O_CLOEXEC)), fds_(::opendir("/proc/self/fd")) {}
  ~ProcessGauge() {
    if (status_ >= 0) ::close(status_);
    if (fds_) ::closedir(fds_);
  }
  std::size_t rss_bytes() const {
    char buf[4096];
    const auto n = ::pread(status_, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = '\0';
    const char* line = std::strstr(buf, "VmRSS:");
    return line ? std::strtoul(line + 6, nullptr, 10) * 1024 : 0;
  }
  std::size_t open_fds() const {
    std::size_t n = 0;
    ::rewinddir(fds_);
    while (::readdir(fds_)) ++n;
    return n;
  }

 private:
  int status_;
  DIR* fds_;
};

// A local program opening 2,000 connections at once, then sending big messages on some of them: the
// relay holds no more sockets than its cap and keeps nothing of what it reads, so the app keeps its file
// descriptors (at the soft limit of 1024 most desktops start programs with) and its memory.
TEST_F(GameRelay, AFloodOfConnectionsLeavesTheAppItsFilesAndMemory) {
  constexpr int kAttempts = 2000;
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < kAttempts + 200) GTEST_SKIP() << "the flooding peer needs more than " << kAttempts << " files";
  test::TempDir dir;
  auto store = new_app_store(dir.path());
  ASSERT_TRUE(store_set(*store, "before", 1));
  ProcessGauge gauge;
  ASSERT_GT(gauge.rss_bytes(), 0u);
  const auto rss_before = gauge.rss_bytes();
  const auto fds_before = gauge.open_fds();

  test::PeerProcess flood({"node", test::peer_script("relay_flood.mjs"), "--url",
                           "ws://127.0.0.1:" + std::to_string(port_) + "/", "--count", std::to_string(kAttempts)});
  test::LoweredOpenFilesLimit lowered(1024);  // the peer, already started, keeps its own
  auto settled = flood.wait_type("settled", 120s);
  ASSERT_FALSE(settled.is_null());
  const auto opened = settled["opened"].get<std::size_t>();
  EXPECT_EQ(opened + settled["failed"].get<std::size_t>(), static_cast<std::size_t>(kAttempts));
  EXPECT_GT(opened, 0u);
  EXPECT_LE(opened, limits().max_connections);
  EXPECT_TRUE(wait_until([&] { return state_->connected->load() == opened; }));

  // 64 clients each send 4 MiB, and a ping: its pong means the relay has read past the message.
  flood.send("big 64 4194304");
  auto drained = flood.wait_type("drained", 120s);
  ASSERT_FALSE(drained.is_null());
  EXPECT_EQ(drained.dump(), R"({"pongs":64,"type":"drained"})");

  const auto fds = gauge.open_fds();
  EXPECT_LE(fds, fds_before + limits().max_connections + 16) << "descriptors held";
  const auto rss = gauge.rss_bytes();
  EXPECT_LT(rss, rss_before + (48u << 20)) << "resident memory grew from " << (rss_before >> 20) << " MiB to "
                                          << (rss >> 20) << " MiB";
  auto written = store_set(*store, "during", 2);
  EXPECT_TRUE(written) << written.error();

  // Once the flood is gone its places are free again for a real game.
  flood.send("close");
  ASSERT_FALSE(flood.wait_type("closed", 60s).is_null());
  ASSERT_TRUE(wait_until([&] { return state_->connected->load() == 0; }));
  auto game = mod("/");
  ASSERT_FALSE(game->wait_type("ping").is_null());
  EXPECT_EQ(state_->connected->load(), 1u);
}

// A game of the tests' own: a Beast client on loopback, which reads (and so answers pings) only when
// told to.
class RawGame {
 public:
  explicit RawGame(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::address_v4::loopback(), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    connected_at = std::chrono::steady_clock::now();
  }
  ~RawGame() {
    boost::system::error_code ec;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    if (reader_.joinable()) reader_.join();
  }
  // Reads everything on a thread of its own, noting when each ping came.
  void read() {
    ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
      if (kind != boost::beast::websocket::frame_type::ping) return;
      {
        std::lock_guard l(m_);
        pings_.push_back(std::chrono::steady_clock::now());
      }
      cv_.notify_all();
    });
    reader_ = std::thread([this] {
      boost::beast::flat_buffer buf;
      boost::system::error_code ec;
      while (!ec) {
        ws_.read(buf, ec);
        buf.clear();
      }
    });
  }
  std::vector<std::chrono::steady_clock::time_point> wait_pings(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock l(m_);
    cv_.wait_for(l, timeout, [&] { return pings_.size() >= n; });
    return pings_;
  }
  std::chrono::steady_clock::time_point connected_at;

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::chrono::steady_clock::time_point> pings_;
};

class GameRelayShortPings : public GameRelay {
 protected:
  static constexpr auto kPeriod = 200ms;
  GameRelayLimits limits() const override {
    GameRelayLimits l;
    l.ping_period = kPeriod;
    return l;
  }
  // Waits for the status event that follows the last one seen so far.
  std::optional<std::uint64_t> next_status(std::size_t seen) {
    if (!wait_until([&] { return status_counts().size() > seen; })) return std::nullopt;
    return status_counts()[seen];
  }
};

TEST_F(GameRelayShortPings, PingsFollowTheCadenceAndASilentGameIsDropped) {
  RawGame answering(port_);
  answering.read();
  ASSERT_EQ(next_status(0), 1u);

  // A game that never reads answers no ping: it is dropped once a whole period has passed without a
  // pong, whether its socket is idle or full of frames it does not take (then the relay's write waits
  // on the full socket until the drop ends it).
  struct Case {
    const char* name;
    int frames;
  };
  const std::string pad(64 * 1024, 'x');
  std::size_t seen = 1;
  for (const Case c : {Case{"idle", 0}, Case{"full of unread frames", 400}}) {
    RawGame silent(port_);
    ASSERT_EQ(next_status(seen++), 2u) << c.name;
    ASSERT_TRUE(wait_until([&] { return state_->channel->subscriber_count() == 2; })) << c.name;
    for (int i = 0; i < c.frames; ++i) state_->channel->send(R"({"pad":")" + pad + R"("})");
    ASSERT_EQ(next_status(seen++), 1u) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - silent.connected_at, kPeriod) << c.name << ": dropped too soon";
    EXPECT_TRUE(wait_until([&] { return state_->channel->subscriber_count() == 1; })) << c.name;
  }

  // The game that reads got a ping at once and then one on every step from its start, and stayed.
  auto pings = answering.wait_pings(8, 20s);
  ASSERT_GE(pings.size(), 8u);
  EXPECT_LT(pings[0] - answering.connected_at, kPeriod) << "the first ping is due at once";
  for (std::size_t k = 1; k < pings.size(); ++k)
    EXPECT_GE(pings[k] - pings[0], k * kPeriod - 20ms) << "ping " << k << " came early";
  EXPECT_LT(pings[7] - pings[0], 7 * kPeriod + 5s) << "pings far slower than the cadence";
  EXPECT_EQ(state_->connected->load(), 1u);
  EXPECT_EQ(status_counts().size(), seen);
}

TEST(GameRelayPort, ATakenPortIsLoggedAndReported) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = std::to_string(taken.local_endpoint().port());
  setenv("BRIMO_GAME_RELAY_PORT", port.c_str(), 1);
  auto* app = new FakeApp();
  auto state = new_game_relay_state();
  app->states().manage(state);
  testing::internal::CaptureStderr();
  start_game_relay(*app);
  bool failed = wait_until([&] {
    std::lock_guard l(state->listener->mutex);
    return state->listener->error.has_value();
  });
  std::this_thread::sleep_for(100ms);
  auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_EQ(err, "[game-relay] não consegui abrir 127.0.0.1:" + port + ": Address already in use\n");
  auto answer = test::invoke_and_wait(commands::command_table(), *app, "game_relay_status", json::object());
  ASSERT_TRUE(answer.result && answer.result->has_value());
  EXPECT_EQ((*answer.result)->dump(), R"({"connected":false,"count":0,"error":"não consegui abrir 127.0.0.1:)" + port +
                                          R"(: Address already in use"})");
}

TEST(RelayFrame, SignedTextAndLayout) {
  auto key = parse_relay_key_halves(std::string(64, '0'), std::string(64, '0'));
  ASSERT_TRUE(key);
  std::array<unsigned char, 16> nonce{};
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<unsigned char>(0xa0 + i);
  // HMAC-SHA256 with an all-zero key of "BRIMO-RELAY-V1\n1700000000\na0a1...af\n{"x":1}", worked out with
  // openssl dgst -sha256 -mac HMAC -macopt hexkey:00..00.
  auto frame = build_relay_frame_at(*key, R"({"x":1})", 1700000000, nonce);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, R"({"data":"{\"x\":1}","nonce":"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf","sig":"0a44794dea149e14a5698223f3ae86bf9b5cc704ef7e019883c1137cddd32838)"
                    R"(","ts":1700000000})");
}

TEST(RelayFrame, KeyHalvesMustBe64HexDigits) {
  EXPECT_FALSE(parse_relay_key_halves(std::string(63, 'a'), std::string(64, 'a')));
  EXPECT_FALSE(parse_relay_key_halves(std::string(64, 'a'), std::string(64, 'g')));
  EXPECT_TRUE(parse_relay_key_halves(std::string(64, 'A'), std::string(64, 'f')));
}

}  // namespace
}  // namespace brimo
