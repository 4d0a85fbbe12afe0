#pragma once
// The lines the process writes to standard error while this lives, collected as they come (and still
// passed on to the real standard error), so a test can wait for a log line instead of guessing when
// it was written.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimo::test {

class StderrLines {
 public:
  StderrLines();
  ~StderrLines();
  StderrLines(const StderrLines&) = delete;
  StderrLines& operator=(const StderrLines&) = delete;

  std::vector<std::string> lines();
  // Those that start with `prefix`.
  std::vector<std::string> lines_with(const std::string& prefix);
  // Waits until at least `n` lines start with `prefix`.
  bool wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void read_loop();

  int saved_ = -1;      // the real standard error
  int read_end_ = -1;   // of the pipe now behind fd 2
  int stop_read_ = -1;  // a pipe that ends the reader
  int stop_write_ = -1;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace brimo::test
