// "data_set" of a 2 KiB value through the command frame, next to a bare write + fsync + rename of the
// same bytes in the same folder and run, and next to the same bare write followed by the fsync of the
// folder that makes the rename itself durable (which "data_set" does too before it answers).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "app/command_table.hpp"
#include "store/app_store.hpp"
#include "shell/dispatcher.hpp"
#include "support/test_app.hpp"

namespace {
using namespace brimo;

const std::string& value_2k() {
  static const std::string v(2048, 'v');
  return v;
}

// The store's write done by hand: temporary file, fsync, rename, and the folder's fsync when asked.
void bare_write(benchmark::State& s, bool fsync_folder) {
  test::TempDir dir;
  auto target = dir.path() / "p.json";
  auto tmp = dir.path() / "p.json.tmp";
  // The bytes the store writes for the same change.
  const std::string bytes = serialize_store_content(json{{"creator-functions", value_2k()}}).value();
  for (auto _ : s) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
      s.SkipWithError("write failed");
    ::close(fd);
    if (::rename(tmp.c_str(), target.c_str()) != 0) s.SkipWithError("rename failed");
    if (!fsync_folder) continue;
    int d = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0 || ::fsync(d) != 0) s.SkipWithError("folder fsync failed");
    ::close(d);
  }
}

void BM_BareWriteFsyncRename(benchmark::State& s) { bare_write(s, false); }
void BM_BareWriteFsyncRenameFolderFsync(benchmark::State& s) { bare_write(s, true); }

void BM_DataSet(benchmark::State& s) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  app.states().manage(new_app_store(dir.path()));
  const auto& table = commands::command_table();
  json args = {{"key", "creator-functions-bench"}, {"value", value_2k()}};
  for (auto _ : s) {
    shell::Request r;
    r.name = "data_set";
    r.args = args;
    r.respond = [&](shell::CommandResult res) {
      if (!res) s.SkipWithError(res.error().c_str());
    };
    shell::invoke_handler(table, app, std::move(r));
  }
}

BENCHMARK(BM_BareWriteFsyncRename)->UseRealTime();
BENCHMARK(BM_BareWriteFsyncRenameFolderFsync)->UseRealTime();
BENCHMARK(BM_DataSet)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
