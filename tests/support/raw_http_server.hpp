#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1, port 0, for client tests: each connection is handled on a
// thread of its own by a handler that writes whatever bytes it likes (so tests can send broken,
// slow or huge answers, or drop the connection). One request per connection, unless the server is
// made with keep_alive: then a connection serves requests until the handler closes it or the peer goes.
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
  // Ends the connection once the handler returns (keep-alive servers; others always end it).
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  // A whole answer with Content-Length and "Connection: close".
  static std::string response(int status, std::string_view body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {});
  // The same without "Connection: close", so the client may send its next request on the connection.
  static std::string keep_alive_response(int status, std::string_view body);

 private:
  RawHttpServer& server_;
  int fd_;
  bool closed_ = false;
};

class RawHttpServer {
 public:
  using Handler = std::function<void(const RawRequest&, RawConnection&)>;
  struct Options {
    bool keep_alive = false;
  };
  explicit RawHttpServer(Handler handler) : RawHttpServer(std::move(handler), Options{}) {}
  RawHttpServer(Handler handler, Options options);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  std::vector<RawRequest> requests();
  // Connections accepted so far.
  int accepts();

 private:
  friend class RawConnection;
  void accept_loop();
  void serve(int fd);
  Handler handler_;
  Options options_;
  int accepts_ = 0;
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
