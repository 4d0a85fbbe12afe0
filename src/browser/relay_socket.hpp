#pragma once
// One WebSocket client connection on Beast, plain or TLS, for the two relay sockets. Every operation
// answers an error code instead of throwing; `abort` closes the TCP socket so that whatever is
// pending ends at once (how the generation and deadline watches stop a connect, a read or a send).
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/runtime.hpp"
#include "core/websocket.hpp"

namespace brimo::browser {

namespace beast = boost::beast;

class RelaySocket {
 public:
  using Plain = beast::websocket::stream<beast::tcp_stream>;
  using Tls = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  using Decorator = std::function<void(beast::websocket::request_type&)>;

  RelaySocket(boost::asio::any_io_executor ex, const websocket::Address& a, boost::asio::ssl::context& tls);

  // Resolve, TCP, TLS (certificate and host name checked) and the opening handshake. `response`
  // holds the server's answer, also when it was not 101.
  runtime::awaitable<beast::error_code> connect(const websocket::Address& a, Decorator decorate,
                                                beast::websocket::response_type& response);
  runtime::awaitable<beast::error_code> write_binary(const std::string& bytes);
  // The next message into `buffer`; pings are answered by Beast while this waits.
  runtime::awaitable<beast::error_code> read(beast::flat_buffer& buffer);
  bool got_text() const;
  beast::websocket::close_reason close_reason() const;
  void abort();

 private:
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> s_;
};

}  // namespace brimo::browser
