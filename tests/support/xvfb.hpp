#pragma once
// A private X server for tests and benchmarks: Xvfb on a display number it picks itself, so runs
// never collide and need no display of their own.
#include <string>
#include <sys/types.h>
#include <vector>

namespace brimo::test {

class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& display() const { return display_; }

  // Runs a program (looked up on PATH) against this server and waits for it; answers its exit
  // status, or -1 when it could not run.
  int run(const std::vector<std::string>& argv) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace brimo::test
