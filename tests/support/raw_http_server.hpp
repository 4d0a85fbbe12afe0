#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1, port 0, for client tests: each connection is handled on a
// thread of its own by a handler that writes whatever bytes it likes (so tests can send broken,
// slow or huge answers, or drop the connection). One request per connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brimo::test {

struct RawRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

class RawHttpServer;

class RawConnection {
 public:
  RawConnection(RawHttpServer& server, int fd) : server_(server), fd_(fd) {}
  // False once the peer went away.
  bool write(std::string_view bytes);
  // Waits, returning early (false) when the server stops.
  bool sleep(std::chrono::milliseconds d);
  // A whole answer with Content-Length and "Connection: close".
  static std::string response(int status, std::string_view body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  RawHttpServer& server_;
  int fd_;
};

class RawHttpServer {
 public:
  using Handler = std::function<void(const RawRequest&, RawConnection&)>;
  explicit RawHttpServer(Handler handler);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  std::vector<RawRequest> requests();

 private:
  friend class RawConnection;
  void accept_loop();
  void serve(int fd);
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<RawRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace brimo::test
