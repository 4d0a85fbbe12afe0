#include "browser/browser_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_app.hpp"

namespace brimo::browser {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Standard error of a logger, read back through a pipe.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string drain() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

// "[<ms>][run=<id>][thread=ThreadId(<n>)] <message>" split into its parts; false when it is not one.
struct Parsed {
  std::string ms, run, thread, message;
};
bool parse_line(const std::string& l, Parsed& p) {
  auto take = [&](std::size_t& at, std::string_view open, std::string_view close, std::string& out) {
    if (l.compare(at, open.size(), open) != 0) return false;
    auto end = l.find(close, at + open.size());
    if (end == std::string::npos) return false;
    out = l.substr(at + open.size(), end - at - open.size());
    at = end + close.size();
    return true;
  };
  std::size_t at = 0;
  if (!take(at, "[", "]", p.ms) || !take(at, "[run=", "]", p.run) ||
      !take(at, "[thread=ThreadId(", ")] ", p.thread))
    return false;
  p.message = l.substr(at);
  return !p.ms.empty() && p.ms.find_first_not_of("0123456789") == std::string::npos &&
         p.thread.find_first_not_of("0123456789") == std::string::npos;
}

class BrowserLogTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path data = dir.path() / "data" / "app";
  test::FakeApp app{data};
  Pipe err;
  BrowserLogger logger{err.fds[1]};
};

TEST_F(BrowserLogTest, ConcurrentWritersLeaveWholeLinesInTheSameOrderInBothFiles) {
  Pipe quiet;  // 16,000 lines would fill the pipe: this logger's standard error goes nowhere
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  BrowserLogger busy(null_fd);
  constexpr int kThreads = 16, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        busy.log(app,
                 "writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'x'));
    });
  for (auto& th : threads) th.join();
  ::close(null_fd);

  auto main = lines_of(data / "browser-capture.log");
  const BrowserLogRun* run = busy.run(app);
  ASSERT_NE(run, nullptr);
  auto per_run = lines_of(run->run_log_path);
  ASSERT_EQ(main.size(), std::size_t{kThreads * kLines});
  EXPECT_EQ(main, per_run);
  std::map<std::string, int> next;         // writer -> next line number expected
  std::map<std::string, std::string> tid;  // writer -> its thread number
  for (const auto& l : main) {
    Parsed p;
    ASSERT_TRUE(parse_line(l, p)) << l;
    EXPECT_EQ(p.run, run->run_id);
    std::istringstream words(p.message);
    std::string w, writer, line_word, tail;
    int n = -1;
    words >> w >> writer >> line_word >> n >> tail;
    ASSERT_EQ(tail, std::string(100, 'x')) << l;
    EXPECT_EQ(n, next[writer]++) << l;
    auto [it, fresh] = tid.emplace(writer, p.thread);
    EXPECT_EQ(it->second, p.thread);
  }
  std::set<std::string> distinct;
  for (const auto& [w, t] : tid) distinct.insert(t);
  EXPECT_EQ(distinct.size(), std::size_t{kThreads});
}

TEST_F(BrowserLogTest, FirstLineCreatesBothFilesAndKeepsOneRunId) {
  logger.log(app, "[run] primeira");
  logger.log(app, "[run] segunda");
  const BrowserLogRun* run = logger.run(app);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->run_log_path, data / ("browser-capture-run-" + run->run_id + ".log"));
  EXPECT_EQ(run->run_id.substr(run->run_id.find('-') + 1), std::to_string(::getpid()));
  auto main = lines_of(data / "browser-capture.log");
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main, lines_of(run->run_log_path));
  Parsed p;
  ASSERT_TRUE(parse_line(main[1], p));
  EXPECT_EQ(p.run, run->run_id);
  EXPECT_EQ(p.thread, std::to_string(log_thread_number()));
  EXPECT_EQ(p.message, "[run] segunda");
  EXPECT_EQ(err.drain(), "[browser_capture] " + main[0] + "\n[browser_capture] " + main[1] + "\n");
}

TEST_F(BrowserLogTest, MessagesCannotForgeLinesOrLeakQueries) {
  struct Case {
    std::string message;
    std::string want;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"x\r\n[1][run=sem-run][thread=ThreadId(9)] forjada",
       "x\\r\\n[1][run=sem-run][thread=ThreadId(9)] forjada"},
      {std::string("nul\0bel\x07 del\x7f", 13), "nul\\x00bel\\x07 del\\x7F"},
      {"tab\there", "tab\\there"},
      {"acentuação ✓", "acentuação ✓"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_log_message(c.message), c.want);
    logger.log(app, c.message);
  }
  logger.log(app, "navegando para https://www.example.test/live?sig=abc123&x=1");
  auto main = lines_of(data / "browser-capture.log");
  ASSERT_EQ(main.size(), std::size(cases) + 1);
  EXPECT_EQ(main.back().find("abc123"), std::string::npos) << main.back();
  EXPECT_NE(main.back().find("https://www.example.test/live?"), std::string::npos) << main.back();
  EXPECT_EQ(err.drain().find("abc123"), std::string::npos);
}

TEST_F(BrowserLogTest, WithoutDataDirectoryOnlyStandardErrorGetsTheLine) {
  test::FakeApp homeless;
  logger.log(homeless, "sem pasta");
  EXPECT_EQ(logger.run(homeless), nullptr);
  std::string out = err.drain();
  ASSERT_TRUE(out.starts_with("[browser_capture] [")) << out;
  Parsed p;
  ASSERT_TRUE(parse_line(out.substr(18, out.size() - 19), p)) << out;
  EXPECT_EQ(p.run, "sem-run");
  EXPECT_FALSE(fs::exists(data));
  // Once the directory resolves the run record is made and used.
  logger.log(app, "com pasta");
  ASSERT_NE(logger.run(app), nullptr);
}

TEST_F(BrowserLogTest, AFileThatCannotBeOpenedIsSkippedAndTheOtherWritten) {
  // A folder in the file's place fails every open, for root too.
  fs::create_directories(data / "browser-capture.log");
  logger.log(app, "so no arquivo da execucao");
  auto run = lines_of(logger.run(app)->run_log_path);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_TRUE(run[0].ends_with("so no arquivo da execucao"));

  BrowserLogger other(err.fds[1]);
  test::TempDir dir2;
  test::FakeApp app2(dir2.path());
  fs::create_directories(other.run(app2)->run_log_path);
  other.log(app2, "so no principal");
  auto main = lines_of(dir2.path() / "browser-capture.log");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_TRUE(main[0].ends_with("so no principal"));
}

TEST_F(BrowserLogTest, MainLogRollsOverPastItsBound) {
  fs::create_directories(data);
  {
    std::ofstream big(data / "browser-capture.log", std::ios::binary);
    big << "old\n";
  }
  fs::resize_file(data / "browser-capture.log", kMainLogRollBytes);
  logger.log(app, "nova");
  EXPECT_EQ(fs::file_size(data / "browser-capture.log.1"), kMainLogRollBytes);
  auto main = lines_of(data / "browser-capture.log");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_TRUE(main[0].ends_with("nova"));
}

TEST_F(BrowserLogTest, OnlyTheNewestRunLogsAreKept) {
  fs::create_directories(data);
  // 25 earlier runs, written out of order; the numbers are their start times.
  for (int i = 24; i >= 0; --i) {
    std::ofstream(data / ("browser-capture-run-" + std::to_string(1700000000000 + i) + "-77.log")) << "x\n";
  }
  std::ofstream(data / "browser-capture-run-notes.txt") << "not a run log\n";
  logger.log(app, "start");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data)) {
    auto n = e.path().filename().string();
    if (n.starts_with("browser-capture-run-")) left.push_back(n);
  }
  EXPECT_EQ(left.size(), kRunLogsKept + 1);  // the newest 19 earlier ones, this run's and the notes file
  EXPECT_FALSE(fs::exists(data / "browser-capture-run-1700000000005-77.log"));
  EXPECT_TRUE(fs::exists(data / "browser-capture-run-1700000000006-77.log"));
  EXPECT_TRUE(fs::exists(logger.run(app)->run_log_path));
  EXPECT_TRUE(fs::exists(data / "browser-capture-run-notes.txt"));
}

TEST(BrowserLogStartLine, NamesLinuxTheBuildArchitectureAndTheExecutable) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  log_run_start(app);
  auto lines = lines_of(dir.path() / "browser-capture.log");
  ASSERT_FALSE(lines.empty());
  Parsed p;
  ASSERT_TRUE(parse_line(lines.back(), p));
  std::string want = "[run] START version=" + app.info().version + " pid=" + std::to_string(::getpid()) +
                     " os=linux arch=" + std::string(build_arch()) +
                     " exe=" + fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(p.message, want);
}

}  // namespace
}  // namespace brimo::browser
