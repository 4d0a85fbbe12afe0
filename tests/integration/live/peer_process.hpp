#pragma once
// A Node peer or stand-in as a child process: its standard output read as JSON lines, lines written
// to its standard input, killed (by its own pid) when the test ends.
#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace brimo::test {

inline std::string source_path(const std::string& rel) { return std::string(BRIMO_SOURCE_DIR) + "/" + rel; }

class PeerProcess {
 public:
  PeerProcess(std::vector<std::string> args, std::vector<std::string> env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Dies with the test process, so a peer kept for the whole run never outlives it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) putenv(e.data());
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { read_loop(); });
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (reader_.joinable()) reader_.join();
    close(stdout_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void send(const std::string& line) {
    std::string l = line + "\n";
    [[maybe_unused]] auto n = write(stdin_, l.data(), l.size());
  }

  std::vector<json> lines() {
    std::lock_guard l(m_);
    return lines_;
  }
  // Waits until pred(all lines so far) holds; false after the time-out.
  bool wait_for(const std::function<bool(const std::vector<json>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return pred(lines_); });
  }
  // Waits for a line whose "type" is `type`; answers it (or null after the time-out).
  json wait_type(const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    json found;
    wait_for(
        [&](const std::vector<json>& ls) {
          for (auto& j : ls)
            if (j.is_object() && j.value("type", "") == type) {
              found = j;
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }
  std::size_t count_type(const std::string& type) {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (auto& j : lines_)
      if (j.is_object() && j.value("type", "") == type) ++n;
    return n;
  }
  bool exited() {
    std::lock_guard l(m_);
    return eof_;
  }

 private:
  void read_loop() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t pos;
      while ((pos = buf.find('\n')) != std::string::npos) {
        auto line = buf.substr(0, pos);
        buf.erase(0, pos + 1);
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded()) j = json{{"type", "text"}, {"text", line}};
        {
          std::lock_guard l(m_);
          lines_.push_back(std::move(j));
        }
        cv_.notify_all();
      }
    }
    {
      std::lock_guard l(m_);
      eof_ = true;
    }
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  bool eof_ = false;
};

}  // namespace brimo::test
