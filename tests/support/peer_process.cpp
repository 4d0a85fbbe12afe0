#include "support/peer_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace brimo::test {

PeerProcess::PeerProcess(std::vector<std::string> args, std::vector<std::string> env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe");
  }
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

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    // A polite end first (Xvfb removes its lock file), then a hard one.
    kill(pid_, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!gone) usleep(10'000);
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (stdin_ >= 0) close(stdin_);
  if (reader_.joinable()) reader_.join();
  if (stdout_ >= 0) close(stdout_);
}

void PeerProcess::send(const std::string& line) {
  std::string l = line + "\n";
  [[maybe_unused]] auto n = write(stdin_, l.data(), l.size());
}

bool PeerProcess::exited() {
  std::lock_guard l(m_);
  return eof_;
}

std::optional<std::string> PeerProcess::wait_line(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  std::optional<std::string> found;
  cv_.wait_for(l, timeout, [&] {
    for (auto& line : text_)
      if (line.rfind(prefix, 0) == 0) {
        found = line.substr(prefix.size());
        return true;
      }
    return eof_;
  });
  return found;
}

bool PeerProcess::wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout, [&] {
    std::size_t k = 0;
    for (auto& line : text_)
      if (line.rfind(prefix, 0) == 0) ++k;
    return k >= n || eof_;
  });
}

std::vector<std::string> PeerProcess::lines_with(const std::string& prefix) {
  std::lock_guard l(m_);
  std::vector<std::string> out;
  for (auto& line : text_)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

std::vector<json> PeerProcess::lines() {
  std::lock_guard l(m_);
  return json_;
}

bool PeerProcess::wait_for(const std::function<bool(const std::vector<json>&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout, [&] { return pred(json_); });
}

json PeerProcess::wait_type(const std::string& type, std::chrono::milliseconds timeout) {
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

std::size_t PeerProcess::count_type(const std::string& type) {
  std::lock_guard l(m_);
  std::size_t n = 0;
  for (auto& j : json_)
    if (j.is_object() && j.value("type", "") == type) ++n;
  return n;
}

void PeerProcess::read_loop() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, pos);
      buf.erase(0, pos + 1);
      json j = json::parse(line, nullptr, false);
      if (j.is_discarded()) j = json{{"type", "text"}, {"text", line}};
      {
        std::lock_guard l(m_);
        text_.push_back(std::move(line));
        json_.push_back(std::move(j));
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

}  // namespace brimo::test
