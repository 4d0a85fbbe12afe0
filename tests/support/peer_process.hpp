#pragma once
// A child process of a test (a Node peer or stand-in, Xvfb): its standard output collected line by
// line — as text, and as JSON for peers that speak JSON lines — lines written to its standard input,
// and the process ended with the test (and killed with the test process if that dies first).
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace brimo::test {

class PeerProcess {
 public:
  // `env` entries ("NAME=value") are added to the test's own environment. Throws when it cannot start.
  explicit PeerProcess(std::vector<std::string> args, std::vector<std::string> env = {});
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void send(const std::string& line);
  pid_t pid() const { return pid_; }
  bool exited();

  // Text lines.
  // The rest of the first line that starts with `prefix`, waiting up to `timeout`.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until at least `n` lines start with `prefix`.
  bool wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The rest of every line that starts with `prefix`.
  std::vector<std::string> lines_with(const std::string& prefix);

  // JSON lines; a line that is not JSON reads as {"type": "text", "text": line}.
  std::vector<json> lines();
  // Waits until pred(all lines so far) holds; false after the time-out.
  bool wait_for(const std::function<bool(const std::vector<json>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for a line whose "type" is `type`; answers it (or null after the time-out).
  json wait_type(const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::size_t count_type(const std::string& type);

 private:
  void read_loop();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> text_;
  std::vector<json> json_;
  bool eof_ = false;
};

// The source tree comes from the build (a compiler cache may hand __FILE__ over as a relative path).
// A script of tests/peers.
inline std::string peer_script(const std::string& name) { return std::string(BRIMO_SOURCE_DIR) + "/tests/peers/" + name; }

// A path inside the source tree.
inline std::string source_path(const std::string& rel) { return std::string(BRIMO_SOURCE_DIR) + "/" + rel; }

}  // namespace brimo::test
