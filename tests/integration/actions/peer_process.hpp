/*
 * Starts a child program with its standard output on a pipe and lets a test wait for lines by
 * their prefix. A reader thread cuts the stream at newlines into a list guarded by one mutex, and
 * waiters sleep on a condition variable until enough lines match, the stream ends or time runs
 * out. Lines stay in the list once read, so a later wait or lookup sees the earlier ones again.
 */
#pragma once
// A child process of a test (a Node peer, Xvfb): its standard output collected line by line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brimo::test {

class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    // While the parent holds this write end, read reports no end of stream after the child exits,
    // and the destructor's join would hang.
    close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] {
      std::string pending;
      char buf[4096];
      for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::lock_guard l(m_);
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          cv_.notify_all();
        }
      }
      // Text after the last newline is dropped, and waiters are woken so that a child that exits
      // early does not cost them the whole timeout.
      std::lock_guard l(m_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      // The child goes first: its exit closes the pipe, which is what lets the reader thread
      // finish before the join.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The rest of the first line that starts with `prefix`, waiting up to `timeout`.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    std::optional<std::string> found;
    cv_.wait_for(l, timeout, [&] {
      for (auto& line : lines_)
        if (line.rfind(prefix, 0) == 0) {
          found = line.substr(prefix.size());
          return true;
        }
      return ended_;
    });
    return found;
  }
  // Waits until at least `n` lines start with `prefix`.
  bool wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] {
      std::size_t k = 0;
      for (auto& line : lines_)
        if (line.rfind(prefix, 0) == 0) ++k;
      return k >= n || ended_;
    });
  }
  std::vector<std::string> lines_with(const std::string& prefix) {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& line : lines_)
      if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// The peers folder, found from this header's own place in the tree.
inline std::string peer_script(const std::string& name) {
  std::string here = __FILE__;
  // The last "/tests/" counts, so a checkout below another folder of that name still resolves.
  return here.substr(0, here.rfind("/tests/")) + "/tests/peers/" + name;
}

}  // namespace brimo::test
