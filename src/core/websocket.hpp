#pragma once
// WebSocket client connections on Boost.Beast: ws:// or wss:// (TLS with the system's certificate
// roots and host-name verification), one deadline over resolve, connect, TLS and the opening
// handshake, and keep-alive pings that find a silent, half-open connection.
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/runtime.hpp"

namespace brimo::websocket {

namespace beast = boost::beast;

struct Address {
  bool tls = false;
  std::string host;         // without IPv6 brackets, for the resolver and certificate check
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // as the Host header carries it
  std::string target;       // path and query, at least "/"
};

// Parses a ws:// or wss:// address. Error texts never repeat the address (it may carry a token).
std::expected<Address, std::string> parse_address(std::string_view url);

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15000};  // resolve + TCP + TLS + opening handshake
  std::chrono::milliseconds idle_timeout{20000};     // ping after half of it in silence; dead after all of it
};

struct Message {
  bool text = false;
  std::string payload;
};

class Client {
 public:
  using Plain = beast::websocket::stream<beast::tcp_stream>;
  using Tls = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  // Opens the connection on the caller's executor (use a strand when other tasks touch the client).
  static runtime::awaitable<std::expected<std::shared_ptr<Client>, std::string>> connect(std::string_view url,
                                                                                       ClientOptions options);
  // The next data message; an error when the connection ended (close frame, end of stream, time-out).
  runtime::awaitable<std::expected<Message, std::string>> read();
  // Drops the socket at once; a pending read ends with an error.
  void drop();

  explicit Client(std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> s) : stream_(std::move(s)) {}

 private:
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> stream_;
  beast::flat_buffer buffer_;
};

}  // namespace brimo::websocket
