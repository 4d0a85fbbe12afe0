// "data_set" through the command frame, next to a bare write of the same bytes in the same folder and
// run: temporary file, fsync, rename, and the fsync of the folder that makes the rename durable (which
// "data_set" does too before it answers).
//
// BM_DataSet: a 2 KiB value in a file of its own, next to the bare write with and without the folder's
// fsync.
// BM_DataSetNextToBareWrite/N: one key changed in a file of N keys; each iteration times one bare write
// of that file's bytes and one "data_set", so drift of the disk touches both alike. Counters: the
// medians of both ("bare_ms", "data_set_ms"), their "ratio" and its goal ("goal_ratio", met at 10,000
// keys when ratio <= goal_ratio).
// BM_CheapCallBehindDataSet/N: a "data_get" of the same file queued on the main loop alone, and queued
// right behind a "data_set" there; medians of both ("alone_ms", "behind_ms"), the difference
// ("extra_ms") and its goal ("goal_extra_ms").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "shell/dispatcher.hpp"
#include "store/app_store.hpp"
#include "support/test_app.hpp"

namespace {
using namespace brimo;
using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 1.3;
constexpr double kGoalExtraMs = 2.0;

const std::string& value_2k() {
  static const std::string v(2048, 'v');
  return v;
}

// One answer at a time, waited for by the bench thread, which reports a failed one. It sleeps while it
// waits, as an idle main loop does: a caller spinning beside the store's lane slows the lane down on
// this machine.
class Waiter {
 public:
  shell::Responder responder() {
    return [this](shell::CommandResult r) {
      {
        std::lock_guard l(m_);
        at_ = Clock::now();
        if (!r) error_ = r.error();
      }
      cv_.notify_all();
    };
  }
  Clock::time_point wait(benchmark::State& s) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return at_.has_value(); });
    auto t = *at_;
    at_.reset();
    if (!error_.empty()) s.SkipWithError(error_.c_str());
    return t;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> at_;
  std::string error_;
};

void invoke(test::FakeApp& app, std::string name, json args, shell::Responder respond) {
  shell::Request r;
  r.name = std::move(name);
  r.args = std::move(args);
  r.respond = std::move(respond);
  shell::invoke_handler(commands::command_table(), app, std::move(r));
}

// The store's write done by hand: temporary file, fsync, rename, and the folder's fsync when asked.
bool bare_write_once(const std::filesystem::path& dir, const std::string& bytes, bool fsync_folder) {
  auto target = dir / "bare.json";
  auto tmp = dir / "bare.json.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok || !fsync_folder) return ok;
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = d >= 0 && ::fsync(d) == 0;
  if (d >= 0) ::close(d);
  return ok;
}

void bare_write(benchmark::State& s, bool fsync_folder) {
  test::TempDir dir;
  // The bytes the store writes for the same change.
  const std::string bytes = serialize_store_content(json{{"creator-functions", value_2k()}}).value();
  for (auto _ : s)
    if (!bare_write_once(dir.path(), bytes, fsync_folder)) s.SkipWithError("bare write failed");
}

void BM_BareWriteFsyncRename(benchmark::State& s) { bare_write(s, false); }
void BM_BareWriteFsyncRenameFolderFsync(benchmark::State& s) { bare_write(s, true); }

void BM_DataSet(benchmark::State& s) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  app.states().manage(new_app_store(dir.path()));
  json args = {{"key", "creator-functions-bench"}, {"value", value_2k()}};
  Waiter answer;
  for (auto _ : s) {
    invoke(app, "data_set", args, answer.responder());
    answer.wait(s);
  }
}

// A store whose "global.json" holds `keys` members of about 70 bytes each, loaded, with one change
// already written (the first change of a file reads all of it once).
struct Filled {
  explicit Filled(int keys) : app(dir.path()) {
    json content = json::object();
    for (int i = 0; i < keys; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "key-%05d", i);
      content[name] = {{"id", i}, {"name", "value number " + std::to_string(i)}};
    }
    auto store_dir = dir.path() / "store";
    std::filesystem::create_directories(store_dir);
    (void)fs::write_atomic(store_dir / "global.json", serialize_store_content(content).value());
    app.states().manage(new_app_store(dir.path()));
    content["key-00000"] = "A";
    bytes = serialize_store_content(content).value();
  }
  // Alternates the value of one key between two of the same size, so every write has `bytes`' size.
  json next_change() {
    flip = !flip;
    return {{"key", "key-00000"}, {"value", flip ? "B" : "A"}};
  }
  std::filesystem::path folder() const { return dir.path() / "store"; }

  test::TempDir dir;
  test::FakeApp app;
  std::string bytes;
  bool flip = false;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void BM_DataSetNextToBareWrite(benchmark::State& s) {
  Filled f(static_cast<int>(s.range(0)));
  Waiter answer;
  invoke(f.app, "data_set", f.next_change(), answer.responder());
  answer.wait(s);
  std::vector<double> bare, data_set;
  for (auto _ : s) {
    auto t0 = Clock::now();
    if (!bare_write_once(f.folder(), f.bytes, true)) s.SkipWithError("bare write failed");
    bare.push_back(ms_since(t0, Clock::now()));
    auto args = f.next_change();
    auto t1 = Clock::now();
    invoke(f.app, "data_set", std::move(args), answer.responder());
    auto t2 = answer.wait(s);
    data_set.push_back(ms_since(t1, t2));
    s.SetIterationTime(data_set.back() / 1000);
  }
  s.counters["bare_ms"] = median(bare);
  s.counters["data_set_ms"] = median(data_set);
  s.counters["ratio"] = median(data_set) / median(bare);
  s.counters["goal_ratio"] = kGoalRatio;
}

void BM_CheapCallBehindDataSet(benchmark::State& s) {
  Filled f(static_cast<int>(s.range(0)));
  Waiter set_answer, get_answer;
  invoke(f.app, "data_set", f.next_change(), set_answer.responder());
  set_answer.wait(s);
  auto& loop = f.app.loop();
  auto get = [&] { invoke(f.app, "data_get", {{"key", "key-00001"}}, get_answer.responder()); };
  std::vector<double> alone, behind;
  for (auto _ : s) {
    auto t0 = Clock::now();
    loop.post(get);
    alone.push_back(ms_since(t0, get_answer.wait(s)));

    auto args = f.next_change();
    auto t1 = Clock::now();
    loop.post([&, args] { invoke(f.app, "data_set", args, set_answer.responder()); });
    loop.post(get);
    behind.push_back(ms_since(t1, get_answer.wait(s)));
    set_answer.wait(s);
    s.SetIterationTime(behind.back() / 1000);
  }
  s.counters["alone_ms"] = median(alone);
  s.counters["behind_ms"] = median(behind);
  s.counters["extra_ms"] = median(behind) - median(alone);
  s.counters["goal_extra_ms"] = kGoalExtraMs;
}

BENCHMARK(BM_BareWriteFsyncRename)->UseRealTime();
BENCHMARK(BM_BareWriteFsyncRenameFolderFsync)->UseRealTime();
BENCHMARK(BM_DataSet)->UseRealTime();
BENCHMARK(BM_DataSetNextToBareWrite)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheapCallBehindDataSet)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
