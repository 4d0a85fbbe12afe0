// Video uploads over loopback to the live stand-in, which reads and hashes every body: throughput of
// "video_upload" next to `curl -T` of the same file to the same route in the same run (ratio against
// its goal, 0.9), the latency from "upload_cancel" to the upload's "cancelled" answer (p50 and p99,
// goal p99 under 50 ms), and the memory a 1 GiB upload adds (goal: flat, under 32 MiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/command_table.hpp"
#include "media/upload_state.hpp"
#include "session/session.hpp"
#include "support/fake_file_dialogs.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace {
using namespace brimo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Rig {
  test::StandIn live{"live"};
  test::FakeApp app;
  std::shared_ptr<test::FakeFileDialogs> dialogs = std::make_shared<test::FakeFileDialogs>();
  test::TempDir dir;
  Rig() {
    setenv("BRIMO_LIVE_SERVER_URL", live.origin().c_str(), 1);
    shell::set_file_dialogs(dialogs);
    auto auth = std::make_shared<AuthState>();
    Session s;
    s.access_token = "bench-token";
    s.user.id = "bench";
    auth->session = s;
    app.states().manage(auth);
  }
  // Creates an empty file, then stretches it to `size`. The added range reads back as zeros and,
  // where the file system supports holes, takes no disk blocks, so even a 16 GiB file is quick to
  // make. The stream must be closed first because resize_file needs an existing file.
  std::filesystem::path sparse(const std::string& name, std::uint64_t size) {
    auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary).close();
    std::filesystem::resize_file(p, size);
    return p;
  }
  // Sends a command without waiting for it. The shared promise lives on in the respond callback
  // after this returns; a second answer to the same request would make set_value throw.
  std::future<shell::CommandResult> start(const std::string& name, json args) {
    auto p = std::make_shared<std::promise<shell::CommandResult>>();
    auto f = p->get_future();
    shell::Request req;
    req.name = name;
    req.args = std::move(args);
    req.window = app.main_window();
    req.respond = [p](shell::CommandResult r) { p->set_value(std::move(r)); };
    shell::invoke_handler(commands::command_table(), app, std::move(req));
    return f;
  }
  // The dialog's answer is queued before the command starts, so it is there when the command asks
  // for a file. Blocks until the upload has ended, well or badly.
  shell::CommandResult upload(const std::filesystem::path& file) {
    dialogs->push_answer(std::optional(file));
    return start("video_upload", {{"dialogTitle", "t"}, {"filterName", "f"}}).get();
  }
  // Counts over everything the shared app has recorded, earlier benchmarks included, so callers
  // compare against a count taken beforehand.
  std::size_t progress_events() {
    std::size_t n = 0;
    for (const auto& e : app.events())
      if (e.event == media::kProgressEvent) ++n;
    return n;
  }
};

Rig& rig() {
  static Rig* r = new Rig();  // never destroyed: the runtime's tasks may outlive main
  return *r;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr std::uint64_t kThroughputBytes = 256ull << 20;

void BM_UploadThroughputVsCurl(benchmark::State& state) {
  auto& r = rig();
  auto file = r.sparse("throughput.mp4", kThroughputBytes);
  // The chunked header makes curl stream the body without a Content-Length, and the token is the
  // one in the rig's session.
  const std::string curl =
      "curl -s -o /dev/null -X POST -H 'Transfer-Encoding: chunked' -H 'Content-Type: "
      "application/octet-stream' -H 'Authorization: Bearer bench-token' -T '" +
      file.string() + "' '" + r.live.origin() + "/api/uploads?filename=curl.mp4'";
  double app_s = 0, curl_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto res = r.upload(file);
    app_s += seconds_since(t0);
    if (!res) {
      state.SkipWithError(("upload failed: " + res.error()).c_str());
      return;
    }
    t0 = Clock::now();
    if (std::system(curl.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    // Includes starting the shell and curl, since the clock runs around the whole system() call.
    curl_s += seconds_since(t0);
  }
  // Decimal megabytes over all iterations: five runs of 268,435,456 bytes give about 1342 MB.
  double mb = static_cast<double>(kThroughputBytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["app_MB_s"] = mb / app_s;
  state.counters["curl_MB_s"] = mb / curl_s;
  // Both sides moved the same bytes, so the times alone give the ratio: 2.0 s for the app and 1.8
  // s for curl is 0.9.
  state.counters["ratio"] = curl_s / app_s;
  state.counters["goal_ratio"] = 0.9;
}
BENCHMARK(BM_UploadThroughputVsCurl)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CancelToCancelled(benchmark::State& state) {
  auto& r = rig();
  // Large enough that the upload is still running when the cancel arrives.
  auto file = r.sparse("cancel.mp4", 16ull << 30);
  std::vector<double> ms;
  for (auto _ : state) {
    r.dialogs->push_answer(std::optional(file));
    std::size_t before = r.progress_events();
    auto f = r.start("video_upload", {{"dialogTitle", "t"}, {"filterName", "f"}});
    // Cancelled while the bytes are moving, a few events into the upload.
    while (r.progress_events() < before + 4) std::this_thread::sleep_for(100us);
    // The clock covers the cancel command's own round trip as well as the wait for the upload's
    // answer.
    auto t0 = Clock::now();
    test::invoke_and_wait(commands::command_table(), r.app, "upload_cancel", json::object());
    auto res = f.get();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // An upload that succeeded counts as a failure here too, as its time would not be a cancel
    // latency.
    if (res || res.error() != "cancelled") {
      state.SkipWithError("the upload did not end cancelled");
      return;
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  // The min keeps the index inside the vector. With 100 samples the index is 99, so p99 is the
  // slowest cancel; p50 is index 50.
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["goal_p99_ms"] = 50;
}
BENCHMARK(BM_CancelToCancelled)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // stol skips the blanks after the six-character label and stops at the unit, leaving the number
  // of KiB.
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

void BM_GibibyteUploadMemory(benchmark::State& state) {
  auto& r = rig();
  auto file = r.sparse("huge.mp4", 1ull << 30);
  long growth = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    long before = rss_kib();
    std::atomic<bool> done{false};
    // Starts at `before`, so growth cannot be negative. Only the sampler writes it, so a separate
    // load and store lose no update.
    std::atomic<long> peak{before};
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), rss_kib());
        std::this_thread::sleep_for(5ms);
      }
    });
    std::size_t first = r.progress_events();
    auto res = r.upload(file);
    // Must come before the join, or the sampler would loop forever. It is set on failure too,
    // because the result is checked only after the thread has ended.
    done = true;
    sampler.join();
    if (!res) {
      state.SkipWithError("upload failed");
      return;
    }
    growth = std::max(growth, peak - before);
    events = r.progress_events() - first;
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.counters["goal_MiB"] = 32;
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_GibibyteUploadMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
