// The game relay on loopback: a live message dispatched by the event-stream side up to its signed frame
// read by a local mod (p50 and p99, goal p99 under 5 ms), and the relay's throughput with 8 mods
// connected, in messages per second delivered to all of them. Next to both, in the same run, a bare
// Beast WebSocket echo on loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

struct Relay {
  test::FakeApp* app = new test::FakeApp();
  std::shared_ptr<GameRelayState> state = new_game_relay_state();
  std::vector<std::unique_ptr<Mod>> mods;
  Relay() {
    setenv("BRIMO_GAME_RELAY_PORT", "0", 1);
    app->states().manage(state);
    start_game_relay(*app);
    std::uint16_t port = 0;
    while (!port) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard l(state->listener->mutex);
      if (state->listener->port) port = *state->listener->port;
    }
    for (int i = 0; i < 8; ++i) mods.push_back(std::make_unique<Mod>(port));
    while (state->channel->subscriber_count() < mods.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

Relay& relay() {
  static Relay* r = new Relay();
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
  auto& r = relay();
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

// Messages per second that reach all 8 mods: bursts of 256 (inside the ring), waited for everywhere.
void BM_RelayFanoutEightMods(benchmark::State& state) {
  auto& r = relay();
  constexpr int kBurst = 256;
  for (auto _ : state) {
    std::vector<std::size_t> before;
    for (auto& m : r.mods) before.push_back(m->frames());
    for (int i = 0; i < kBurst; ++i) r.state->channel->send(kEvent);
    for (std::size_t k = 0; k < r.mods.size(); ++k)
      if (!r.mods[k]->wait_for(before[k] + kBurst)) {
        state.SkipWithError("frames lost");
        return;
      }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_RelayFanoutEightMods)->UseRealTime();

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
