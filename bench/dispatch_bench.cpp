// One synchronous and one asynchronous dispatch (request in, answer out, in process), next to a bare
// function call and a bare thread hand-off in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>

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

void BM_AsyncDispatch(benchmark::State& s) {
  brimo::test::FakeApp app;
  runtime::io();  // the runtime exists before timing starts
  for (auto _ : s) {
    std::promise<void> done;
    shell::Request r;
    r.name = "bench_async";
    r.args = {{"key", "value"}};
    r.respond = [&](shell::CommandResult res) {
      benchmark::DoNotOptimize(res);
      done.set_value();
    };
    shell::invoke_handler(table(), app, std::move(r));
    done.get_future().wait();
  }
}

// The floor under any asynchronous dispatch: one hop to a runtime thread and back to the caller.
void BM_ThreadHandoff(benchmark::State& s) {
  runtime::io();
  for (auto _ : s) {
    std::promise<void> done;
    boost::asio::post(runtime::executor(), [&] { done.set_value(); });
    done.get_future().wait();
  }
}

BENCHMARK(BM_BareCall);
BENCHMARK(BM_ThreadHandoff)->UseRealTime();
BENCHMARK(BM_SyncDispatch);
BENCHMARK(BM_AsyncDispatch)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
