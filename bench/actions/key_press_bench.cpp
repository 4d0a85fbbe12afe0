// Key-press timing under an Xvfb of its own: the spacing between the key events that an independent
// XInput2 reader observes, minus the spacing intended (12 ms, plus the hold after the key goes down).
// Goal: p99 of the error at most 3 ms, also while 64 requests stall in the background.
//
// Two clocks see each spacing. The server's time stamps count whole milliseconds, so each spacing
// read from them carries up to 1 ms of rounding. The reader also notes when it received each event,
// in microseconds on the monotonic clock; those spacings are finer but add the reader's own wake-up
// jitter. They are used for the goal only when they agree with the server's within its rounding for
// at least 99 % of the spacings; otherwise the server's figure counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "session/session.hpp"
#include "actions/key_press.hpp"
#include "support/raw_http_server.hpp"
#include "support/raw_key_observer.hpp"
#include "support/test_app.hpp"
#include "support/xvfb.hpp"

namespace {
using namespace brimo;

double at(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The error of each observed spacing against `intended(i)`, the spacing meant between event i and i + 1
// (none: not counted); the counters' names start with `prefix`.
template <class Intended>
void report(benchmark::State& s, const std::vector<test::RawKeyEvent>& ev, Intended intended, const std::string& prefix = "") {
  std::vector<double> server, received, signed_received;
  std::size_t disagree = 0;
  for (std::size_t i = 0; i + 1 < ev.size(); ++i) {
    auto want = intended(i);
    if (!want) continue;
    const auto& a = ev[i];
    const auto& b = ev[i + 1];
    double server_gap = static_cast<double>(b.server_ms) - static_cast<double>(a.server_ms);
    double received_gap = std::chrono::duration<double, std::milli>(b.received - a.received).count();
    server.push_back(std::abs(server_gap - *want));
    received.push_back(std::abs(received_gap - *want));
    signed_received.push_back(received_gap - *want);
    // the server's spacing is a difference of rounded-down stamps: within 1 ms of the true one
    if (std::abs(received_gap - server_gap) > 1.05) ++disagree;
  }
  if (server.empty()) return;
  double disagree_share = static_cast<double>(disagree) / static_cast<double>(server.size());
  double mean = 0;
  for (double e : signed_received) mean += e;
  mean /= static_cast<double>(signed_received.size());
  s.counters[prefix + "server_p99_ms"] = at(server, 0.99);
  s.counters[prefix + "server_max_ms"] = at(server, 1.0);
  s.counters[prefix + "recv_p50_ms"] = at(received, 0.50);
  s.counters[prefix + "recv_p99_ms"] = at(received, 0.99);
  s.counters[prefix + "recv_max_ms"] = at(received, 1.0);
  s.counters[prefix + "recv_bias_ms"] = mean;
  s.counters[prefix + "disagree_pct"] = 100 * disagree_share;
  s.counters[prefix + "p99_error_ms"] = disagree_share <= 0.01 ? at(received, 0.99) : at(server, 0.99);
}

struct KeyDisplay {
  test::XvfbServer xvfb;
  std::unique_ptr<test::RawKeyObserver> observer;
  // Empty when ready, else what is missing.
  std::string error;
  KeyDisplay() {
    if (!xvfb.ok()) {
      error = xvfb.error();
      return;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    observer = std::make_unique<test::RawKeyObserver>(xvfb.display());
    if (!observer->ready()) error = "no XInput2 reader";
  }
};

// One press after another, straight from the blocking thread: the spacings inside a press.
void BM_KeyPressTimingError(benchmark::State& s) {
  KeyDisplay d;
  if (!d.error.empty()) {
    s.SkipWithError(d.error.c_str());
    return;
  }
  auto press = *parse_key_press_text("Ctrl+A@20");
  std::size_t presses = 0;
  for (auto _ : s) {
    if (!simulate_key_press(press)) {
      s.SkipWithError("no key event injected");
      return;
    }
    ++presses;
  }
  if (!d.observer->wait_for(presses * 4, std::chrono::seconds(30))) {
    s.SkipWithError("the reader missed key events");
    return;
  }
  // Ctrl down, A down, A up, Ctrl up; the gap between two presses is not one the press sets
  const double within[] = {12, 32, 12};
  report(s, d.observer->events(), [&](std::size_t i) -> std::optional<double> {
    if (i % 4 == 3) return std::nullopt;
    return within[i % 4];
  });
}

// Requests that never get an answer, sent through a shared HTTP client as a burst of slow service
// requests would be; they end when this goes.
class StalledRequests {
 public:
  explicit StalledRequests(int n)
      : server_(std::make_unique<test::RawHttpServer>(
            [](const test::RawRequest&, test::RawConnection& c) { c.sleep(std::chrono::minutes(10)); })),
        sent_(n) {
    client_ = http::Client::create().value();
    for (int i = 0; i < n; ++i) {
      http::HttpRequest req;
      req.url = server_->url("/stall?" + std::to_string(i));
      req.timeout = std::chrono::minutes(10);
      boost::asio::co_spawn(runtime::executor(), client_->send(std::move(req)), [this](std::exception_ptr, http::Result) {
        std::lock_guard l(m_);
        ++ended_;
        cv_.notify_all();
      });
    }
    // Until all are connected, or as many as the transfers' threads take at once.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int seen = 0;
    while (std::chrono::steady_clock::now() < give_up && (seen = server_->accepts()) < n)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    connected_ = seen;
  }
  ~StalledRequests() {
    server_.reset();  // its connections close, and the requests with them
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(60), [&] { return ended_ == sent_; });
  }
  int connected() const { return connected_; }

 private:
  std::unique_ptr<test::RawHttpServer> server_;
  std::shared_ptr<http::Client> client_;
  int sent_;
  int connected_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  int ended_ = 0;
};

// Whole "execute_action" sequences: the spacings inside each press and, between two presses, the
// 12 ms after the last event plus the pause; with `stalled` requests waiting in the background.
void key_sequence_timing(benchmark::State& s, int stalled) {
  KeyDisplay d;
  if (!d.error.empty()) {
    s.SkipWithError(d.error.c_str());
    return;
  }
  test::FakeApp app;
  auto auth = std::make_shared<AuthState>();
  auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
  app.states().manage(auth);
  std::optional<StalledRequests> background;
  if (stalled > 0) {
    background.emplace(stalled);
    s.counters["stalled_connected"] = background->connected();
  }
  constexpr int kPresses = 10, kPauseMs = 30;
  const json args = {{"action", {{"value", "keypress:b*" + std::to_string(kPresses) + ":" + std::to_string(kPauseMs)}}}};
  std::size_t actions = 0;
  for (auto _ : s) {
    auto a = test::invoke_and_wait(commands::command_table(), app, "execute_action", args, std::chrono::seconds(60));
    if (!a.result || !a.result->has_value()) {
      s.SkipWithError("the action failed");
      return;
    }
    ++actions;
  }
  if (!d.observer->wait_for(actions * kPresses * 2, std::chrono::seconds(30))) {
    s.SkipWithError("the reader missed key events");
    return;
  }
  auto intended = [&](std::size_t i) -> std::optional<double> {
    std::size_t in_action = i % (2 * kPresses);
    if (in_action == 2 * kPresses - 1) return std::nullopt;  // from one action to the next
    return in_action % 2 == 0 ? 12.0 : 12.0 + kPauseMs;
  };
  auto ev = d.observer->events();
  report(s, ev, intended);
  // the spacings across a pause alone: they add the hand-over between the action and its presses
  report(s, ev, [&](std::size_t i) { return i % 2 == 1 ? intended(i) : std::nullopt; }, "pause_");
}

void BM_KeySequenceTimingError(benchmark::State& s) { key_sequence_timing(s, 0); }
// The same with 64 requests stalled in the background: presses have threads of their own, so the
// figures stay those of the quiet run.
void BM_KeySequenceTimingErrorWhileRequestsStall(benchmark::State& s) { key_sequence_timing(s, 64); }

BENCHMARK(BM_KeyPressTimingError)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySequenceTimingError)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySequenceTimingErrorWhileRequestsStall)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
