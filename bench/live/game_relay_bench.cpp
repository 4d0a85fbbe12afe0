// The game relay on loopback: a live message dispatched by the event-stream side up to its signed frame
// read by a local mod (p50 and p99, goal p99 under 5 ms), next to a bare Beast WebSocket echo; and the
// relay's throughput to 1, 8 and 64 mods, in messages per second delivered to all of them, next to a
// bare writer of ready-made frames to as many mods, with the ratio and its goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "live/game_relay.hpp"
#include "support/test_app.hpp"
#include "live/ws_listener.hpp"

namespace {
using namespace brimo;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A mod: a blocking Beast client on a thread of its own, counting frames and noting when each came.
class Mod {
 public:
  explicit Mod(std::uint16_t port) : ws_(io_) {
    tcp::resolver r(io_);
    asio::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/bench");
    thread_ = std::thread([this] {
      beast::flat_buffer buf;
      for (;;) {
        beast::error_code ec;
        ws_.read(buf, ec);
        if (ec) return;
        buf.clear();
        auto now = Clock::now();
        {
          std::lock_guard l(m_);
          ++frames_;
          last_ = now;
        }
        cv_.notify_all();
      }
    });
    thread_.detach();  // lives for the whole run
  }
  std::size_t frames() {
    std::lock_guard l(m_);
    return frames_;
  }
  // The arrival time of frame number n (1-based).
  std::optional<Clock::time_point> wait_for(std::size_t n) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, std::chrono::seconds(10), [&] { return frames_ >= n; })) return std::nullopt;
    return last_;
  }

 private:
  asio::io_context io_;
  bws::stream<tcp::socket> ws_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t frames_ = 0;
  Clock::time_point last_;
};

// The relay with `n` mods connected, on a port of its own.
struct Relay {
  test::FakeApp* app = new test::FakeApp();
  std::shared_ptr<GameRelayState> state = new_game_relay_state();
  std::vector<std::unique_ptr<Mod>> mods;
  explicit Relay(std::size_t n) {
    setenv("BRIMO_GAME_RELAY_PORT", "0", 1);
    app->states().manage(state);
    start_game_relay(*app);
    std::uint16_t port = 0;
    while (!port) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard l(state->listener->mutex);
      if (state->listener->port) port = *state->listener->port;
    }
    for (std::size_t i = 0; i < n; ++i) mods.push_back(std::make_unique<Mod>(port));
    while (state->channel->subscriber_count() < mods.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

Relay& relay(std::size_t mods) {
  static std::mutex m;
  static std::map<std::size_t, Relay*> relays;  // never destroyed: the relay's tasks outlive main
  std::lock_guard l(m);
  auto& r = relays[mods];
  if (!r) r = new Relay(mods);
  return *r;
}

const std::string kEvent =
    R"({"data":{"giftId":5655,"giftName":"Rose","nickname":"Ana","repeatCount":1,"uniqueId":"ana.plays"},"message":"","type":"gift"})";

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// A live message from the event stream's dispatch to its frame read by one mod (8 connected).
void BM_DispatchToModLatency(benchmark::State& state) {
  auto& r = relay(8);
  const json message = json::parse(R"({"kind":"event","data":{"receivedAt":"2026-01-01T00:00:00Z","event":)" + kEvent + "}}");
  auto& mod = *r.mods[0];
  std::vector<double> us;
  us.reserve(10000);
  for (auto _ : state) {
    const auto before = mod.frames();
    const auto t0 = Clock::now();
    dispatch_live_message(*r.app, message);
    auto t1 = mod.wait_for(before + 1);
    if (!t1) {
      state.SkipWithError("a frame never arrived");
      return;
    }
    us.push_back(std::chrono::duration<double, std::micro>(*t1 - t0).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_DispatchToModLatency)->Iterations(10000)->UseRealTime();

// The baseline of the throughput: a bare writer on the same runtime, sending one ready-made frame of
// the same size to each of its mods, one write per frame, each connection on a strand of its own.
struct BareWriter {
  struct Conn {
    explicit Conn(tcp::socket s) : ws(std::move(s)) {}
    bws::stream<tcp::socket> ws;
  };
  tcp::acceptor acceptor{runtime::io(), {asio::ip::address_v4::loopback(), 0}};
  std::mutex m;
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::unique_ptr<Mod>> mods;
  std::string frame;

  explicit BareWriter(std::size_t n) {
    RelayKeyHalves key;
    frame = build_relay_frame(key, kEvent).value();
    asio::co_spawn(acceptor.get_executor(), accept(n), asio::detached);
    for (std::size_t i = 0; i < n; ++i) mods.push_back(std::make_unique<Mod>(acceptor.local_endpoint().port()));
    for (;;) {
      {
        std::lock_guard l(m);
        if (conns.size() == n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  asio::awaitable<void> accept(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto strand = asio::make_strand(runtime::io());
      auto s = co_await acceptor.async_accept(strand, asio::use_awaitable);
      s.set_option(tcp::no_delay(true));
      auto c = std::make_shared<Conn>(std::move(s));
      co_await c->ws.async_accept(asio::use_awaitable);
      c->ws.text(true);
      std::lock_guard l(m);
      conns.push_back(c);
    }
  }
  static asio::awaitable<void> write_burst(std::shared_ptr<Conn> c, const std::string* frame, int n) {
    for (int i = 0; i < n; ++i) co_await c->ws.async_write(asio::buffer(*frame), asio::use_awaitable);
  }
  void burst(int n) {
    for (auto& c : conns) asio::co_spawn(c->ws.get_executor(), write_burst(c, &frame, n), asio::detached);
  }
};

BareWriter& bare_writer(std::size_t mods) {
  static std::mutex m;
  static std::map<std::size_t, BareWriter*> writers;
  std::lock_guard l(m);
  auto& w = writers[mods];
  if (!w) w = new BareWriter(mods);
  return *w;
}

// Waits until every mod has `before[k] + n` frames; false when frames went missing.
bool wait_all(std::vector<std::unique_ptr<Mod>>& mods, const std::vector<std::size_t>& before, std::size_t n) {
  for (std::size_t k = 0; k < mods.size(); ++k)
    if (!mods[k]->wait_for(before[k] + n)) return false;
  return true;
}
std::vector<std::size_t> counts(std::vector<std::unique_ptr<Mod>>& mods) {
  std::vector<std::size_t> out;
  for (auto& m : mods) out.push_back(m->frames());
  return out;
}

// Messages per second that reach every mod, for the relay and the bare writer in turns within each
// iteration (so load on the machine falls on both alike): bursts of 256 (inside the ring).
// Goals, as the relay's ratio to the bare writer ("ratio" against "goal_ratio"): 0.8 with one mod; with 8
// and 64 mods at least the ratio the relay had while it wrote each frame alone without no-delay (0.25 and
// 0.53 on a 15-core machine under load, with 5.1k and 1.6k messages per second).
const std::map<std::size_t, double> kGoalRatio = {{1, 0.8}, {8, 0.25}, {64, 0.53}};

void BM_RelayThroughput(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto& r = relay(n);
  auto& b = bare_writer(n);
  constexpr int kBurst = 256;
  double relay_s = 0, bare_s = 0;
  for (auto _ : state) {
    auto before = counts(b.mods);
    auto t0 = Clock::now();
    b.burst(kBurst);
    if (!wait_all(b.mods, before, kBurst)) {
      state.SkipWithError("bare frames lost");
      return;
    }
    auto t1 = Clock::now();
    before = counts(r.mods);
    for (int i = 0; i < kBurst; ++i) r.state->channel->send(kEvent);
    if (!wait_all(r.mods, before, kBurst)) {
      state.SkipWithError("relay frames lost");
      return;
    }
    auto t2 = Clock::now();
    bare_s += std::chrono::duration<double>(t1 - t0).count();
    relay_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double msgs = static_cast<double>(state.iterations()) * kBurst;
  state.SetItemsProcessed(static_cast<std::int64_t>(msgs));
  state.counters["relay_msg_s"] = msgs / relay_s;
  state.counters["bare_msg_s"] = msgs / bare_s;
  state.counters["ratio"] = bare_s / relay_s;
  state.counters["goal_ratio"] = kGoalRatio.at(n);
}
BENCHMARK(BM_RelayThroughput)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

// Baseline: a bare Beast echo on loopback, one message of the same size at a time.
struct Echo {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  bws::stream<tcp::socket> client{io};
  Echo() {
    const auto port = acceptor.local_endpoint().port();
    std::thread([this] {
      asio::io_context sio;
      tcp::socket s(sio);
      acceptor.accept(s);
      bws::stream<tcp::socket> ws(std::move(s));
      ws.accept();
      beast::flat_buffer buf;
      for (;;) {
        beast::error_code ec;
        ws.read(buf, ec);
        if (ec) return;
        ws.text(true);
        ws.write(buf.data(), ec);
        buf.clear();
        if (ec) return;
      }
    }).detach();
    client.next_layer().connect({asio::ip::address_v4::loopback(), port});
    client.handshake("127.0.0.1", "/");
    client.text(true);
  }
};

void BM_BareBeastEchoRoundTrip(benchmark::State& state) {
  static Echo* e = new Echo();
  std::vector<double> us;
  beast::flat_buffer buf;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    e->client.write(asio::buffer(kEvent));
    e->client.read(buf);
    buf.clear();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  report_percentiles(state, us);
}
BENCHMARK(BM_BareBeastEchoRoundTrip)->Iterations(10000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
