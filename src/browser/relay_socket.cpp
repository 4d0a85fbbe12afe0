#include "browser/relay_socket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>

#include "browser/relay_env.hpp"

namespace brimo::browser {

namespace asio = boost::asio;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

void common_options(auto& ws) {
  bws::stream_base::timeout t = bws::stream_base::timeout::suggested(beast::role_type::client);
  t.handshake_timeout = std::chrono::seconds(15);
  ws.set_option(t);
  ws.read_message_max(1 << 21);  // a frame over the relay's limit is refused, not read into memory
  ws.auto_fragment(false);
  ws.binary(true);
}

runtime::awaitable<beast::error_code> open_tcp(beast::tcp_stream& tcp_layer, const websocket::Address& a) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto [host, port] = relay_connect_target(a.host, a.port);  // a test build's stand-in
  auto [rec, results] = co_await resolver.async_resolve(host, port, use_tuple);
  if (rec) co_return rec;
  if (results.empty()) co_return asio::error::host_not_found;
  auto [cec, ep] = co_await tcp_layer.async_connect(results, use_tuple);
  if (!cec) tcp_layer.socket().set_option(tcp::no_delay(true));
  co_return cec;
}

runtime::awaitable<beast::error_code> do_connect(RelaySocket::Plain& ws, const websocket::Address& a,
                                                 RelaySocket::Decorator& decorate,
                                                 bws::response_type& response) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  if (auto ec = co_await open_tcp(tcp_layer, a)) co_return ec;
  ws.set_option(bws::stream_base::decorator(decorate));
  auto [hec] = co_await ws.async_handshake(response, a.host_header, a.target, use_tuple);
  co_return hec;
}

runtime::awaitable<beast::error_code> do_connect(RelaySocket::Tls& ws, const websocket::Address& a,
                                                 RelaySocket::Decorator& decorate,
                                                 bws::response_type& response) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  if (auto ec = co_await open_tcp(tcp_layer, a)) co_return ec;
  auto& tls_layer = ws.next_layer();
  if (!SSL_set_tlsext_host_name(tls_layer.native_handle(), a.host.c_str()))
    co_return beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  tls_layer.set_verify_mode(asio::ssl::verify_peer);
  tls_layer.set_verify_callback(asio::ssl::host_name_verification(a.host));
  auto [tec] = co_await tls_layer.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (tec) co_return tec;
  ws.set_option(bws::stream_base::decorator(decorate));
  auto [hec] = co_await ws.async_handshake(response, a.host_header, a.target, use_tuple);
  co_return hec;
}

template <class WS>
runtime::awaitable<beast::error_code> do_write(WS& ws, const std::string& bytes) {
  auto [ec, n] = co_await ws.async_write(asio::buffer(bytes), use_tuple);
  co_return ec;
}

template <class WS>
runtime::awaitable<beast::error_code> do_read(WS& ws, beast::flat_buffer& b) {
  auto [ec, n] = co_await ws.async_read(b, use_tuple);
  co_return ec;
}

}  // namespace

RelaySocket::RelaySocket(asio::any_io_executor ex, const websocket::Address& a, asio::ssl::context& tls) {
  if (a.tls) {
    auto p = std::make_unique<Tls>(ex, tls);
    common_options(*p);
    s_ = std::move(p);
  } else {
    auto p = std::make_unique<Plain>(ex);
    common_options(*p);
    s_ = std::move(p);
  }
}

runtime::awaitable<beast::error_code> RelaySocket::connect(const websocket::Address& a, Decorator decorate,
                                                           bws::response_type& response) {
  // Moved into a local so that no coroutine parameter is captured (g++ 12).
  Decorator d = std::move(decorate);
  co_return co_await std::visit([&](auto& p) { return do_connect(*p, a, d, response); }, s_);
}

runtime::awaitable<beast::error_code> RelaySocket::write_binary(const std::string& bytes) {
  return std::visit([&](auto& p) { return do_write(*p, bytes); }, s_);
}

runtime::awaitable<beast::error_code> RelaySocket::read(beast::flat_buffer& buffer) {
  return std::visit([&](auto& p) { return do_read(*p, buffer); }, s_);
}

bool RelaySocket::got_text() const {
  return std::visit([](auto& p) { return p->got_text(); }, s_);
}

bws::close_reason RelaySocket::close_reason() const {
  return std::visit([](auto& p) { return p->reason(); }, s_);
}

void RelaySocket::abort() {
  std::visit(
      [](auto& p) {
        beast::error_code ec;
        beast::get_lowest_layer(*p).socket().close(ec);
      },
      s_);
}

}  // namespace brimo::browser

namespace brimo::browser {

std::shared_ptr<boost::asio::ssl::context> default_relay_tls() {
  auto c = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  c->set_default_verify_paths();
  c->set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
  return c;
}

}  // namespace brimo::browser
