// Key-press timing under an Xvfb of its own: the spacing between the key events that an independent
// XInput2 reader observes, minus the spacing intended (12 ms, plus the hold after the key goes down).
// Goal: p99 of the error at most 3 ms.
//
// Two clocks see each spacing. The server's time stamps count whole milliseconds, so each spacing
// read from them carries up to 1 ms of rounding. The reader also notes when it received each event,
// in microseconds on the monotonic clock; those spacings are finer but add the reader's own wake-up
// jitter. They are used for the goal only when they agree with the server's within its rounding for
// at least 99 % of the spacings; otherwise the server's figure counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/x11_keys.hpp"
#include "support/raw_key_observer.hpp"
#include "support/xvfb.hpp"

namespace {
using namespace brimo;

double at(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void BM_KeyPressTimingError(benchmark::State& s) {
  test::XvfbServer xvfb;
  if (!xvfb.ok()) {
    s.SkipWithError(xvfb.error().c_str());
    return;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  test::RawKeyObserver observer(xvfb.display());
  if (!observer.ready()) {
    s.SkipWithError("no XInput2 reader");
    return;
  }
  auto press = *parse_key_press_text("Ctrl+A@20");
  const double intended[] = {12, 32, 12};  // Ctrl down, A down, A up, Ctrl up
  std::size_t presses = 0;
  for (auto _ : s) {
    if (!simulate_key_press(press)) {
      s.SkipWithError("no key event injected");
      return;
    }
    ++presses;
  }
  if (!observer.wait_for(presses * 4, std::chrono::seconds(30))) {
    s.SkipWithError("the reader missed key events");
    return;
  }
  auto ev = observer.events();
  std::vector<double> server, received, signed_received;
  std::size_t disagree = 0;
  for (std::size_t p = 0; p + 3 < ev.size(); p += 4)
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& a = ev[p + i];
      const auto& b = ev[p + i + 1];
      double server_gap = static_cast<double>(b.server_ms) - static_cast<double>(a.server_ms);
      double received_gap = std::chrono::duration<double, std::milli>(b.received - a.received).count();
      server.push_back(std::abs(server_gap - intended[i]));
      received.push_back(std::abs(received_gap - intended[i]));
      signed_received.push_back(received_gap - intended[i]);
      // the server's spacing is a difference of rounded-down stamps: within 1 ms of the true one
      if (std::abs(received_gap - server_gap) > 1.05) ++disagree;
    }
  if (server.empty()) return;
  double disagree_share = static_cast<double>(disagree) / static_cast<double>(server.size());
  double mean = 0;
  for (double e : signed_received) mean += e;
  mean /= static_cast<double>(signed_received.size());
  s.counters["server_p99_ms"] = at(server, 0.99);
  s.counters["server_max_ms"] = at(server, 1.0);
  s.counters["recv_p50_ms"] = at(received, 0.50);
  s.counters["recv_p99_ms"] = at(received, 0.99);
  s.counters["recv_max_ms"] = at(received, 1.0);
  s.counters["recv_bias_ms"] = mean;
  s.counters["disagree_pct"] = 100 * disagree_share;
  s.counters["p99_error_ms"] = disagree_share <= 0.01 ? at(received, 0.99) : at(server, 0.99);
}

BENCHMARK(BM_KeyPressTimingError)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
