#pragma once
// The capture browser: Chromium as a child process driven over its DevTools pipe (its fd 3 reads
// our commands, its fd 4 writes its messages), never a debugging port that any local process could
// use to drive the signed-in browser. Its own output goes nowhere: it prints page addresses.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimo::platform {

struct ChromiumOptions {
  std::string binary = "chromium";  // a name on PATH or a path
  std::filesystem::path profile;    // its user data folder
  bool headless = false;
  std::vector<std::string> extra_args;
};

class ChromiumProcess {
 public:
  static std::expected<std::unique_ptr<ChromiumProcess>, std::string> start(const ChromiumOptions& o);
  ~ChromiumProcess();  // SIGKILL when still running, and reaped
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Our ends of the pipe; ownership passes to the caller.
  int take_command_fd() { return std::exchange(command_fd_, -1); }
  int take_message_fd() { return std::exchange(message_fd_, -1); }
  // The exit status once it has ended (without waiting); -signal for a signal.
  std::optional<int> exit_status();
  void terminate();

 private:
  ChromiumProcess() = default;
  pid_t pid_ = -1;
  int command_fd_ = -1;
  int message_fd_ = -1;
  std::optional<int> status_;
};

}  // namespace brimo::platform
