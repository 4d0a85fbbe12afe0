// A verified download of a large artifact (1 GiB unless BRIMO_BENCH_DOWNLOAD_MIB says otherwise) from a
// loopback server, next to OpenSSL's own SHA-256 of the same bytes from the page cache and to
// `curl -o` of the same file from the same server, in the same run.
// Counters: "verified_MiBps", "sha256_MiBps", "curl_MiBps", the ratios "vs_sha256" and "vs_curl" with
// their goals ("goal_vs_sha256", "goal_vs_curl": met when the ratio is at least the goal), and
// "client_only_MiBps" (the shared HTTP client dropping every byte: the ceiling), and
// "rss_growth_MiB", the peak resident memory the download added (flat: a few MiB, not the file's size).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/http.hpp"
#include "file_server.hpp"
#include "support/test_app.hpp"
#include "trust/download.hpp"
#include "trust/verify.hpp"

namespace {
using namespace brimo;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 0.9;

std::uint64_t bench_bytes() {
  const char* v = std::getenv("BRIMO_BENCH_DOWNLOAD_MIB");
  return (v ? std::strtoull(v, nullptr, 10) : 1024) << 20;
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_VerifiedDownload(benchmark::State& state) {
  test::TempDir dir;
  const auto src = dir.path() / "artifact.bin";
  const std::uint64_t size = bench_bytes();
  {
    std::ofstream out(src, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t done = 0; done < size; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  bench::FileServer server(src.string());
  const double mib = static_cast<double>(size) / 1048576.0;
  double verified = 0, sha = 0, curl = 0, rss = 0, client_only = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto hex = trust::sha256_file_hex(src.string());
    sha = mib / seconds_since(t0);
    trust::TrustedArtifact a{"integration:bench", "artifact.bin", size, *hex, std::nullopt};

    const long before = peak_rss_kib();
    trust::VerifiedDownload d;
    d.url = server.url();
    d.destination = dir.path() / "got.bin";
    d.artifact = a;
    t0 = Clock::now();
    auto r = boost::asio::co_spawn(runtime::executor(), trust::download_verified(std::move(d)),
                                   boost::asio::use_future)
                 .get();
    verified = mib / seconds_since(t0);
    rss = static_cast<double>(peak_rss_kib() - before) / 1024.0;
    if (!r) state.SkipWithError(r.error().cause.c_str());
    std::filesystem::remove(dir.path() / "got.bin");

    {
      // The shared client alone, every byte dropped: the ceiling the download works under.
      auto client = *http::Client::create();
      http::HttpRequest req;
      req.url = server.url();
      req.max_bytes = size + 1;
      req.buffer_size = 512 * 1024;
      req.on_chunk = [](std::string_view) { return true; };
      t0 = Clock::now();
      auto res =
          boost::asio::co_spawn(runtime::executor(), client->send(std::move(req)), boost::asio::use_future)
              .get();
      client_only = mib / seconds_since(t0);
      if (!res) state.SkipWithError(res.error().message.c_str());
    }

    const std::string cmd = "curl -s -o '" + (dir.path() / "curl.bin").string() + "' " + server.url();
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    curl = mib / seconds_since(t0);
    std::filesystem::remove(dir.path() / "curl.bin");
  }
  state.counters["verified_MiBps"] = verified;
  state.counters["sha256_MiBps"] = sha;
  state.counters["curl_MiBps"] = curl;
  state.counters["client_only_MiBps"] = client_only;
  state.counters["vs_sha256"] = verified / sha;
  state.counters["vs_curl"] = verified / curl;
  state.counters["goal_vs_sha256"] = kGoal;
  state.counters["goal_vs_curl"] = kGoal;
  state.counters["rss_growth_MiB"] = rss;
}
BENCHMARK(BM_VerifiedDownload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
