// One synchronous and one asynchronous dispatch (request in, answer out, in process), next to a bare
// function call and a bare thread hand-off in the same run. The caller of the asynchronous cases polls
// for the answer, as a busy page's main loop would: a sleeping caller adds its own wake-up (tens of
// microseconds on a VM), which is the harness's cost, not the dispatcher's. Google Benchmark's figure
// is a mean per call, which the rare slow hand-off (a preempted worker) pulls up; the asynchronous
// cases therefore also time every call and report its median and p99 ("p50_us", "p99_us").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "core/runtime.hpp"
#include "shell/dispatcher.hpp"
#include "support/test_app.hpp"

namespace {
using namespace brimo;

shell::CommandTable& table() {
  static shell::CommandTable t = [] {
    shell::CommandTable t;
    t.add_sync("bench_sync", {shell::param::str("key")},
               [](shell::Call& c) -> shell::CommandResult { return ordered_json(c.str("key")); });
    t.add_async("bench_async", {shell::param::str("key")}, [](shell::Call& c) -> runtime::awaitable<shell::CommandResult> {
      co_return ordered_json(c.str("key"));
    });
    return t;
  }();
  return t;
}

__attribute__((noinline)) ordered_json bare(const json& args) { return ordered_json(args["key"].get<std::string>()); }

void BM_BareCall(benchmark::State& s) {
  json args = {{"key", "value"}};
  for (auto _ : s) benchmark::DoNotOptimize(bare(args));
}

void BM_SyncDispatch(benchmark::State& s) {
  brimo::test::FakeApp app;
  for (auto _ : s) {
    shell::Request r;
    r.name = "bench_sync";
    r.args = {{"key", "value"}};
    r.respond = [](shell::CommandResult res) { benchmark::DoNotOptimize(res); };
    shell::invoke_handler(table(), app, std::move(r));
  }
}

void await_flag(const std::atomic<bool>& done) {
  while (!done.load(std::memory_order_acquire)) __builtin_ia32_pause();
}

// Times each call of `once` and reports the median and p99 per call.
template <class F>
void timed_calls(benchmark::State& s, F once) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : s) {
    auto t0 = Clock::now();
    once();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  s.counters["p50_us"] = us[us.size() / 2];
  s.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_AsyncDispatch(benchmark::State& s) {
  brimo::test::FakeApp app;
  runtime::io();  // the runtime exists before timing starts
  timed_calls(s, [&] {
    std::atomic<bool> done{false};
    shell::Request r;
    r.name = "bench_async";
    r.args = {{"key", "value"}};
    r.respond = [&](shell::CommandResult res) {
      benchmark::DoNotOptimize(res);
      done.store(true, std::memory_order_release);
    };
    shell::invoke_handler(table(), app, std::move(r));
    await_flag(done);
  });
}

// The floor under any asynchronous dispatch: one hop to a runtime thread and back to the caller.
void BM_ThreadHandoff(benchmark::State& s) {
  runtime::io();
  timed_calls(s, [&] {
    std::atomic<bool> done{false};
    boost::asio::post(runtime::executor(), [&] { done.store(true, std::memory_order_release); });
    await_flag(done);
  });
}

BENCHMARK(BM_BareCall);
BENCHMARK(BM_ThreadHandoff)->UseRealTime();
BENCHMARK(BM_SyncDispatch);
BENCHMARK(BM_AsyncDispatch)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
