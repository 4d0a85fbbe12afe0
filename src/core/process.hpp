#pragma once
// Child programs started from an argument list (posix_spawn: never a shell), in a working folder and a
// session of their own, without the host's BRIMO_* settings in their environment, and watched through a
// pidfd so that the host learns of their end without polling and reaps them.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime.hpp"

namespace brimo::process {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0]: the program's path, run as given (no PATH look-up)
  std::filesystem::path cwd;      // empty: the host's working folder
  // True: standard output and error go into one pipe the caller reads (`Child::output`); false:
  // both go to /dev/null. Standard input is always /dev/null.
  bool capture_output = false;
};

// A started child. Owns the pidfd and the read end of the output pipe; the child itself is never
// killed by this object.
class Child {
 public:
  Child(pid_t pid, int pidfd, int output) : pid_(pid), pidfd_(pidfd), output_(output) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }
  // The read end of the output pipe, or -1. Release it to hand it to a reader of one's own.
  int output() const { return output_; }
  int release_output();
  // True while the child has not exited (the pidfd is not readable yet).
  bool running() const;
  // Reaps an exited child; answers its exit status (or 128 + the signal), or -1 while it runs.
  int reap();

 private:
  pid_t pid_;
  int pidfd_;
  int output_;
  std::atomic<bool> reaped_ = false;
  int status_ = -1;
};

std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnOptions& options);

// Waits on the runtime (no thread held) for the child to exit, reaps it and calls `on_exit` with its
// status. The child stays alive as long as the watch.
void watch_exit(std::shared_ptr<Child> child, std::function<void(int status)> on_exit);

// Waits on the runtime for the child to exit, at most `limit`; true when it has exited (not reaped).
runtime::awaitable<bool> wait_for_exit(const Child& child, std::chrono::steady_clock::duration limit);

// The host's environment without the variables whose names start with "BRIMO_", as "NAME=value".
std::vector<std::string> child_environment();

}  // namespace brimo::process
