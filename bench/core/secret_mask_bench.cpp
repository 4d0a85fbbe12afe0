// The secret masker over a 1 KiB and a 1 MiB line, for two kinds of line: an ordinary diagnostic
// line with every kind of secret in it, repeated, and a JSON string that never closes, full of
// escaped quotes that each open a key of their own (the shape that makes a scan walk the same bytes
// again). Goal: linear, so that the 1 MiB diagnostic line takes at most 1,000 times as long as the
// 1 KiB one (it is 1,024 times as long). The string that never closes must be held whole by one
// pass until its end, one copy more of a megabyte; its bound is twice the size ratio, 2,048 times
// (a scan that walked the bytes again would be near a million times). The ratio is measured apart
// from the table, on calls that take turns (1,024 calls on the 1 KiB line, then one on the 1 MiB
// line, and again), so that a change in the machine's load meets both sizes alike; the median of
// those turns is printed after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace {

constexpr double kGoal = 1000;
constexpr double kHeldWholeBound = 2048;

std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  s.resize(bytes);
  return s;
}

const std::string kDiagnosticUnit =
    "[live] GET https://live.example/api/events?token=abc123&room=7 failed; Authorization: Bearer zzz999 "
    "{\"accessToken\": \"a\\\"b\", \"n\": 1} password=hunter2, sig:x plain words here ";
const std::string kOpenStringUnit = "\\\"token\\\":\\\"";

void BM_MaskDiagnosticLine(benchmark::State& s) {
  const std::string line = repeated(kDiagnosticUnit, static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(brimo::log::mask_secrets(line));
  s.SetBytesProcessed(s.iterations() * s.range(0));
}

void BM_MaskOpenStringOfEscapedQuotes(benchmark::State& s) {
  const std::string line = "{\"token\":\"" + repeated(kOpenStringUnit, static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(brimo::log::mask_secrets(line));
  s.SetBytesProcessed(s.iterations() * s.range(0));
}

BENCHMARK(BM_MaskDiagnosticLine)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskOpenStringOfEscapedQuotes)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// Each iteration is one turn; the counter "ratio" is the median over the turns of the 1 MiB call's
// time divided by the mean time of one 1 KiB call.
void ratio_of(benchmark::State& s, const std::string& small, const std::string& large) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios;
  for (auto _ : s) {
    auto t0 = Clock::now();
    for (int i = 0; i < 1024; ++i) benchmark::DoNotOptimize(brimo::log::mask_secrets(small));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(brimo::log::mask_secrets(large));
    auto t2 = Clock::now();
    double one_small = std::chrono::duration<double>(t1 - t0).count() / 1024;
    ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / one_small);
    s.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  std::sort(ratios.begin(), ratios.end());
  s.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

void BM_RatioDiagnosticLine(benchmark::State& s) {
  ratio_of(s, repeated(kDiagnosticUnit, 1 << 10), repeated(kDiagnosticUnit, 1 << 20));
}

void BM_RatioOpenStringOfEscapedQuotes(benchmark::State& s) {
  ratio_of(s, "{\"token\":\"" + repeated(kOpenStringUnit, 1 << 10),
           "{\"token\":\"" + repeated(kOpenStringUnit, 1 << 20));
}

BENCHMARK(BM_RatioDiagnosticLine)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioOpenStringOfEscapedQuotes)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);

// Keeps the ratio counter of each run (the median when repetitions are aggregated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      bool usable = r.run_type == Run::RT_Iteration ||
                    (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median");
      auto ratio = r.counters.find("ratio");
      if (usable && ratio != r.counters.end()) ratios_[r.run_name.function_name] = ratio->second;
    }
  }
  void print_ratios() const {
    for (const auto& [name, ratio] : ratios_) {
      double goal = name.find("OpenString") != std::string::npos ? kHeldWholeBound : kGoal;
      std::printf("%s: 1 MiB / 1 KiB = %.0fx (goal: at most %.0fx) %s\n", name.c_str(), ratio.value, goal,
                  ratio.value <= goal ? "ok" : "MISSED");
    }
  }

 private:
  std::map<std::string, benchmark::Counter> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
