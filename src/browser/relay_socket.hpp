#pragma once
// One WebSocket client connection on Beast, plain or TLS, for the two relay sockets. Every operation
// answers an error code instead of throwing; `abort` closes the TCP socket so that whatever is
// pending ends at once (how the generation and deadline watches stop a connect, a read or a send).
//
// At a busy room's rate, a stream that takes one syscall per message written and a scheduler round
// per message read spends most of the relay's time on that. So the WebSocket protocol is spoken
// here, over Beast's HTTP for the opening handshake: what this system sends (handshake frames, ACKs,
// forwarded frames, Pongs, the Close reply) is framed and masked as a client must and gathered, so
// that everything queued goes out in one write, each still its own message; what arrives is read in
// large blocks and every whole frame in a block is taken in one pass.
#include <array>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "core/websocket.hpp"

namespace brimo::browser {

namespace beast = boost::beast;

// A final, masked frame of `payload` (RFC 6455 client framing) appended to `out`.
void append_masked_frame(std::string& out, unsigned char opcode, std::string_view payload,
                         const std::array<unsigned char, 4>& mask);

// The opening handshake's key for a 16-byte nonce, the answer a server must give to a key, and the
// checks of a server's answer (Beast's error codes, `upgrade_declined` for any status but 101).
std::string websocket_key(const std::array<unsigned char, 16>& nonce);
std::string websocket_accept(std::string_view key);
beast::error_code check_upgrade(const beast::websocket::response_type& res, std::string_view key);

class RelaySocket {
 public:
  using Decorator = std::function<void(beast::websocket::request_type&)>;

  RelaySocket(boost::asio::any_io_executor ex, const websocket::Address& a, boost::asio::ssl::context& tls);
  ~RelaySocket();
  RelaySocket(const RelaySocket&) = delete;
  RelaySocket& operator=(const RelaySocket&) = delete;

  // Resolve, TCP, TLS (certificate and host name checked) and the opening handshake. `response`
  // holds the server's answer, also when it was not 101.
  runtime::awaitable<beast::error_code> connect(const websocket::Address& a, Decorator decorate,
                                                beast::websocket::response_type& response);

  // Queues one binary message; nothing goes out before `flush`. Answers the count of bytes queued on
  // this socket so far, this message included: the message has been written once `written()`
  // reaches it.
  std::uint64_t queue_binary(std::string_view payload);
  // Writes everything queued so far, in as few writes as the socket allows; ends once all of it is
  // written or the socket failed. Only one flush is awaited at a time.
  runtime::awaitable<beast::error_code> flush();
  // Starts writing what is queued, without waiting. A reader that has used up what arrived and goes
  // back to the socket does this too, so what answers a burst of messages leaves in one write.
  void start_flush();
  // Bytes queued so far, and those the socket has taken (also of a write that failed part-way).
  std::uint64_t queued() const;
  std::uint64_t written() const;
  // Called when a write fails (not after `abort`), with the error; on the socket's executor.
  void on_write_error(std::function<void(const beast::error_code&)> f);
  // One message now: `queue_binary` and `flush`.
  runtime::awaitable<beast::error_code> write_binary(std::string_view bytes);

  // The next message, appended to `buffer`; pings are answered while this waits. After a Close
  // (answered with the same code) or a fault in the stream (answered with a Close of the matching
  // code), this and every later read answer `closed` or the fault, as Beast's stream would.
  runtime::awaitable<beast::error_code> read(beast::flat_buffer& buffer);
  bool got_text() const;
  beast::websocket::close_reason close_reason() const;
  void abort();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brimo::browser
