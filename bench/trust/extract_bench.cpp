// Safe extraction next to `unzip -q` of the same archive into a fresh folder, in the same run: an
// archive of 1,000 small files and one of 500 MiB (BRIMO_BENCH_EXTRACT_MIB) in eight entries.
// Counters: "extract_ms", "unzip_ms", their "ratio" and "goal_ratio" (met when ratio <= goal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/test_app.hpp"
#include "support/zip_writer.hpp"
#include "trust/extract.hpp"

namespace {
using namespace brimo;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.0;

// Builds compressible filler from a small vocabulary. The same seed gives the same text, so
// archives match from run to run.
std::string text_like(std::size_t n, std::uint64_t seed) {
  static const char* words[] = {"mod ",   "game ",   "server ", "plugin ",
                                "world ", "config ", "data ",   "script "};
  std::string s;
  // The last pass adds at most a 7-character word and 5 digits to n - 1 characters, so 16 spare
  // bytes avoid a reallocation before the final trim to n.
  s.reserve(n + 16);
  // The xorshift steps below would stay at zero forever from a zero state, so the low bit is
  // forced on.
  std::uint64_t x = seed | 1;
  while (s.size() < n) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s += words[x & 7];
    if ((x >> 8) % 5 == 0) s += std::to_string(x % 100000);
  }
  s.resize(n);
  return s;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void run(benchmark::State& state, const std::vector<test::ZipEntry>& entries) {
  test::TempDir dir;
  const auto zip = dir.path() / "a.zip";
  test::write_zip(zip, entries);
  double ours = 0, unzip = 0;
  for (auto _ : state) {
    // Clearing both folders before the clock starts gives each side a fresh target and keeps the
    // deletion out of the times.
    std::filesystem::remove_all(dir.path() / "x");
    std::filesystem::remove_all(dir.path() / "u");
    auto t0 = Clock::now();
    auto r = trust::extract_zip_safely(zip, dir.path() / "x", 1ull << 40);
    ours = ms_since(t0);
    if (!r) state.SkipWithError(r.error().c_str());
    const std::string cmd = "unzip -q -o '" + zip.string() + "' -d '" + (dir.path() / "u").string() + "'";
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
    // Covers starting the shell and unzip. Both times are overwritten on each pass, so the
    // counters show the last iteration.
    unzip = ms_since(t0);
  }
  state.counters["extract_ms"] = ours;
  state.counters["unzip_ms"] = unzip;
  state.counters["ratio"] = ours / unzip;
  state.counters["goal_ratio"] = kGoal;
}

void BM_Extract1000Files(benchmark::State& state) {
  std::vector<test::ZipEntry> entries;
  // Spreads the files over 20 folders of 50 each; number 37 becomes "d17/f37.txt".
  for (int i = 0; i < 1000; ++i)
    entries.emplace_back("d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt",
                         text_like(4096, i + 1));
  run(state, entries);
}
BENCHMARK(BM_Extract1000Files)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Extract500MiB(benchmark::State& state) {
  const char* v = std::getenv("BRIMO_BENCH_EXTRACT_MIB");
  // MiB to bytes: 500 becomes 524,288,000, or 65,536,000 per entry. All eight texts are held in
  // memory until run() returns.
  const std::size_t total = (v ? std::strtoull(v, nullptr, 10) : 500) << 20;
  std::vector<test::ZipEntry> entries;
  for (int i = 0; i < 8; ++i)
    entries.emplace_back("big/part" + std::to_string(i) + ".bin", text_like(total / 8, i + 7));
  run(state, entries);
}
BENCHMARK(BM_Extract500MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
