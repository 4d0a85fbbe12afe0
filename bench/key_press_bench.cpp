// Key-press timing under an Xvfb of its own: the spacing between the key events that an independent
// XInput2 reader observes, minus the spacing intended (12 ms, plus the hold). Goal: p99 at most 3 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include "platform/x11_keys.hpp"
// X's headers come last: their macros would rename names above.
#include "integration/actions/xvfb.hpp"

namespace {
using namespace brimo;

void BM_KeyPressTimingError(benchmark::State& s) {
  test::Xvfb xvfb;
  if (xvfb.display().empty()) {
    s.SkipWithError("Xvfb did not start");
    return;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  test::RawKeyObserver observer(xvfb.display());
  auto press = *parse_key_press_text("Ctrl+A@20");
  const long intended[] = {12, 32, 12};  // Ctrl down, A down, A up, Ctrl up
  std::size_t presses = 0;
  for (auto _ : s) {
    if (!simulate_key_press(press)) s.SkipWithError("no key event injected");
    ++presses;
  }
  observer.wait_for(presses * 4, std::chrono::seconds(10));
  auto ev = observer.events();
  std::vector<double> errors;
  for (std::size_t p = 0; p + 3 < ev.size(); p += 4)
    for (std::size_t i = 0; i < 3; ++i)
      errors.push_back(std::abs(static_cast<double>(static_cast<long>(ev[p + i + 1].time_ms - ev[p + i].time_ms) - intended[i])));
  std::sort(errors.begin(), errors.end());
  if (!errors.empty()) {
    s.counters["p50_error_ms"] = errors[errors.size() / 2];
    s.counters["p99_error_ms"] = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
  }
}

BENCHMARK(BM_KeyPressTimingError)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
