// The cost of one browser_log line under 16 writers, next to the bare work it cannot avoid: a
// write(2) append of the same bytes to two files, by the same 16 threads, in the same run.
// Goal: at most 1.5 times the bare appends.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "browser/browser_log.hpp"
#include "support/test_app.hpp"

namespace {

using namespace brimo;
constexpr int kThreads = 16;
constexpr int kLinesPerThread = 4000;

// Seconds for every thread to run `body` kLinesPerThread times, started together.
double timed(const std::function<void(int)>& body) {
  std::barrier start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kLinesPerThread; ++i) body(t);
    });
  auto t0 = std::chrono::steady_clock::now();
  start.arrive_and_wait();
  for (auto& th : threads) th.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  test::TempDir dir;
  test::FakeApp app(dir.path() / "logged");
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  browser::BrowserLogger logger(null_fd);  // standard error's write is part of both sides below
  const std::string message = "[relay] frame encaminhado para o servidor: 1432 bytes, fila 3/256";
  std::string line = browser::format_log_line(browser::unix_time_ms(), "1700000000000-4242", 7,
                                              browser::escape_log_message(message)) +
                     "\n";
  std::string err_line = "[browser_capture] " + line;

  std::filesystem::create_directories(dir.path() / "bare");
  int a = ::open((dir.path() / "bare" / "a.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int b = ::open((dir.path() / "bare" / "b.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  auto bare = [&](int) {
    (void)!::write(null_fd, err_line.data(), err_line.size());
    (void)!::write(a, line.data(), line.size());
    (void)!::write(b, line.data(), line.size());
  };
  auto logged = [&](int) { logger.log(app, message); };

  std::vector<double> ratios, bare_us, log_us;
  for (int round = 0; round < 5; ++round) {
    // Fresh files each round so neither side pays for a longer file.
    ::ftruncate(a, 0);
    ::ftruncate(b, 0);
    std::filesystem::remove_all(dir.path() / "logged");
    double tb = timed(bare);
    double tl = timed(logged);
    double per = 1e6 / (kThreads * kLinesPerThread);
    bare_us.push_back(tb * per);
    log_us.push_back(tl * per);
    ratios.push_back(tl / tb);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(bare_us.begin(), bare_us.end());
  std::sort(log_us.begin(), log_us.end());
  std::printf("browser_log, 16 writers: %.2f us per line (median of 5), bare two-file write(2): %.2f us\n",
              log_us[2], bare_us[2]);
  std::printf("ratio %.2fx (median; range %.2f-%.2f), goal <= 1.5x: %s\n", ratios[2], ratios.front(),
              ratios.back(), ratios[2] <= 1.5 ? "met" : "NOT met");
  ::close(a);
  ::close(b);
  ::close(null_fd);
  return 0;
}
