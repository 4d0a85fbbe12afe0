#include "core/websocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/url/parse.hpp>

#include "core/text.hpp"

namespace brimo::websocket {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = beast::http;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::expected<Address, std::string> parse_address(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return std::unexpected("invalid WebSocket address: " + u.error().message());
  Address a;
  const std::string scheme = text::to_lower_ascii(std::string(u->scheme()));
  if (scheme == "wss") {
    a.tls = true;
  } else if (scheme != "ws") {
    return std::unexpected("unsupported WebSocket scheme: " + scheme);
  }
  if (!u->has_authority() || u->encoded_host().empty()) return std::unexpected("WebSocket address without a host");
  if (u->has_userinfo()) return std::unexpected("WebSocket address with credentials");
  if (u->host_type() == boost::urls::host_type::ipv6) {
    a.host = std::string(u->host_address());
  } else {
    a.host = text::to_lower_ascii(std::string(u->host()));
  }
  a.port = u->has_port() && !u->port().empty() ? std::string(u->port()) : (a.tls ? "443" : "80");
  a.host_header = std::string(u->encoded_host_and_port());
  if (a.host_header.empty()) a.host_header = std::string(u->encoded_host());
  a.target = std::string(u->encoded_path());
  if (a.target.empty()) a.target = "/";
  if (u->has_query()) a.target += "?" + std::string(u->encoded_query());
  return a;
}

namespace {

ssl::context& tls_context() {
  static ssl::context* ctx = [] {
    auto* c = new ssl::context(ssl::context::tls_client);
    c->set_default_verify_paths();  // the system store (SSL_CERT_FILE / SSL_CERT_DIR when set)
    c->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(c->native_handle(), TLS1_2_VERSION);
    return c;
  }();
  return *ctx;
}

// Only the headers the protocol itself needs: no user agent of the library's own.
void strip_decorations(bws::request_type& req) { req.erase(http::field::user_agent); }

template <class Ws>
void set_open_timeouts(Ws& ws, const ClientOptions& o) {
  bws::stream_base::timeout t{};
  t.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(o.idle_timeout);
  t.idle_timeout = o.idle_timeout;
  t.keep_alive_pings = true;
  ws.set_option(t);
}

std::string describe(const char* step, const boost::system::error_code& ec) { return std::string(step) + ": " + ec.message(); }

// The opening handshake on a connected stream, plain or TLS, and the client made of it. The caller
// awaits it at once, so the references outlive the coroutine.
template <class Ws>
runtime::awaitable<std::expected<std::shared_ptr<Client>, std::string>> open_on(
    std::unique_ptr<Ws> ws, const Address& address, const bws::stream_base::timeout& handshake,
    const ClientOptions& options) {
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(handshake);
  ws->set_option(bws::stream_base::decorator(strip_decorations));
  auto [hec] = co_await ws->async_handshake(address.host_header, address.target, use_tuple);
  if (hec) co_return std::unexpected(describe("handshake", hec));
  set_open_timeouts(*ws, options);
  co_return std::make_shared<Client>(std::move(ws));
}

}  // namespace

runtime::awaitable<std::expected<std::shared_ptr<Client>, std::string>> Client::connect(std::string_view url,
                                                                                      ClientOptions options) {
  auto address = parse_address(url);
  if (!address) co_return std::unexpected(address.error());
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;

  auto resolver = std::make_shared<tcp::resolver>(ex);
  asio::steady_timer guard(ex, deadline);
  guard.async_wait([weak = std::weak_ptr(resolver)](boost::system::error_code ec) {
    if (auto r = weak.lock(); r && !ec) r->cancel();
  });
  auto [rec, results] = co_await resolver->async_resolve(address->host, address->port, use_tuple);
  guard.cancel();
  resolver.reset();
  if (rec) co_return std::unexpected(rec == asio::error::operation_aborted ? "resolve: timed out" : describe("resolve", rec));

  bws::stream_base::timeout handshake{};
  handshake.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1)));
  handshake.idle_timeout = bws::stream_base::none();
  handshake.keep_alive_pings = false;

  if (!address->tls) {
    auto ws = std::make_unique<Plain>(ex);
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_at(deadline);
    auto [cec, ep] = co_await tcp_layer.async_connect(results, use_tuple);
    if (cec) co_return std::unexpected(describe("connect", cec));
    co_return co_await open_on(std::move(ws), *address, handshake, options);
  }

  auto ws = std::make_unique<Tls>(ex, tls_context());
  auto& tcp_layer = beast::get_lowest_layer(*ws);
  auto& tls_layer = ws->next_layer();
  // Name for SNI and the certificate check: an IP address is checked as one, a name as a DNS name.
  boost::system::error_code addr_ec;
  asio::ip::make_address(address->host, addr_ec);
  if (addr_ec && !SSL_set_tlsext_host_name(tls_layer.native_handle(), address->host.c_str()))
    co_return std::unexpected(std::string("tls: cannot set the server name"));
  tls_layer.set_verify_mode(ssl::verify_peer);
  tls_layer.set_verify_callback(ssl::host_name_verification(address->host));
  tcp_layer.expires_at(deadline);
  auto [cec, ep] = co_await tcp_layer.async_connect(results, use_tuple);
  if (cec) co_return std::unexpected(describe("connect", cec));
  auto [tec] = co_await tls_layer.async_handshake(ssl::stream_base::client, use_tuple);
  if (tec) co_return std::unexpected(describe("tls", tec));
  co_return co_await open_on(std::move(ws), *address, handshake, options);
}

runtime::awaitable<std::expected<Message, std::string>> Client::read() {
  buffer_.clear();
  auto outcome = co_await std::visit(
      [this](auto& ws) -> runtime::awaitable<std::pair<boost::system::error_code, bool>> {
        auto [ec, n] = co_await ws->async_read(buffer_, use_tuple);
        co_return std::pair{ec, ws->got_text()};
      },
      stream_);
  if (outcome.first) co_return std::unexpected(describe("read", outcome.first));
  Message m;
  m.text = outcome.second;
  m.payload = beast::buffers_to_string(buffer_.data());
  co_return m;
}

void Client::drop() {
  std::visit(
      [](auto& ws) {
        boost::system::error_code ec;
        beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*ws).socket().close(ec);
      },
      stream_);
}

}  // namespace brimo::websocket
