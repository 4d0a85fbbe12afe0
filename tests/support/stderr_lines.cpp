#include "support/stderr_lines.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace brimo::test {

StderrLines::StderrLines() {
  int out[2];
  int stop[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  if (pipe(stop) != 0) throw std::runtime_error("pipe");
  read_end_ = out[0];
  stop_read_ = stop[0];
  stop_write_ = stop[1];
  std::fflush(stderr);
  saved_ = dup(2);
  dup2(out[1], 2);
  close(out[1]);
  reader_ = std::thread([this] { read_loop(); });
}

StderrLines::~StderrLines() {
  std::fflush(stderr);
  dup2(saved_, 2);  // fd 2 no longer writes into the pipe
  char b = 0;
  (void)!write(stop_write_, &b, 1);
  reader_.join();
  for (int fd : {saved_, read_end_, stop_read_, stop_write_}) close(fd);
}

void StderrLines::read_loop() {
  std::string partial;
  for (;;) {
    pollfd fds[2] = {{read_end_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Whatever is already in the pipe is read before a stop is obeyed.
    if (!(fds[0].revents & (POLLIN | POLLHUP))) {
      if (fds[1].revents) break;
      continue;
    }
    char buf[4096];
    ssize_t n = read(read_end_, buf, sizeof buf);
    if (n <= 0) break;
    (void)!write(saved_, buf, static_cast<std::size_t>(n));
    partial.append(buf, static_cast<std::size_t>(n));
    std::lock_guard l(m_);
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      lines_.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
    cv_.notify_all();
  }
}

std::vector<std::string> StderrLines::lines() {
  std::lock_guard l(m_);
  return lines_;
}

std::vector<std::string> StderrLines::lines_with(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& l : lines())
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

bool StderrLines::wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout, [&] {
    std::size_t seen = 0;
    for (auto& line : lines_)
      if (line.starts_with(prefix)) ++seen;
    return seen >= n;
  });
}

}  // namespace brimo::test
