#include "browser/relay_socket.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/ssl.hpp>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <variant>

#include "browser/relay_env.hpp"
#include "browser/relay_ws_input.hpp"
#include "core/image_codec.hpp"

namespace brimo::browser {

namespace asio = boost::asio;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

void append_masked_frame(std::string& out, unsigned char opcode, std::string_view payload,
                         const std::array<unsigned char, 4>& mask) {
  const std::uint64_t n = payload.size();
  unsigned char head[14];
  std::size_t h = 0;
  head[h++] = static_cast<unsigned char>(0x80 | opcode);  // FIN: nothing is sent in fragments
  if (n < 126) {
    head[h++] = static_cast<unsigned char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    head[h++] = 0x80 | 126;
    head[h++] = static_cast<unsigned char>(n >> 8);
    head[h++] = static_cast<unsigned char>(n);
  } else {
    head[h++] = 0x80 | 127;
    for (int s = 56; s >= 0; s -= 8) head[h++] = static_cast<unsigned char>(n >> s);
  }
  for (unsigned char m : mask) head[h++] = m;
  const std::size_t at = out.size();
  out.resize(at + h + n);
  char* dst = out.data() + at;
  std::memcpy(dst, head, h);
  dst += h;
  const char* src = payload.data();
  std::size_t i = 0;
  // Eight bytes at a time; the key repeats every four, so a doubled key lines up with any start.
  std::uint64_t m8 = 0;
  for (int k = 0; k < 8; ++k) m8 |= static_cast<std::uint64_t>(mask[k & 3]) << (8 * k);
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, src + i, 8);
    v ^= m8;  // the bytes were loaded little-endian, and so was the key
    std::memcpy(dst + i, &v, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<char>(src[i] ^ static_cast<char>(mask[i & 3]));
}

std::string websocket_key(const std::array<unsigned char, 16>& nonce) {
  return image::base64(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
}

std::string websocket_accept(std::string_view key) {
  static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string in(key);
  in += guid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  return image::base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

beast::error_code check_upgrade(const bws::response_type& res, std::string_view key) {
  namespace http = beast::http;
  if (res.result() != http::status::switching_protocols) return bws::error::upgrade_declined;
  if (res.version() != 11) return bws::error::bad_http_version;
  const auto connection = res.find(http::field::connection);
  if (connection == res.end()) return bws::error::no_connection;
  if (!http::token_list{connection->value()}.exists("upgrade")) return bws::error::no_connection_upgrade;
  const auto upgrade = res.find(http::field::upgrade);
  if (upgrade == res.end()) return bws::error::no_upgrade;
  if (!http::token_list{upgrade->value()}.exists("websocket")) return bws::error::no_upgrade_websocket;
  const auto accept = res.find(http::field::sec_websocket_accept);
  if (accept == res.end()) return bws::error::no_sec_accept;
  if (accept->value() != websocket_accept(key)) return bws::error::bad_sec_accept;
  return {};
}

namespace {

constexpr std::size_t kMaxMessage = 1 << 21;  // a frame over the relay's limit is refused, not read into memory
constexpr std::size_t kReadSize = 64 * 1024;
constexpr auto kHandshakeTimeout = std::chrono::seconds(15);
constexpr std::size_t kMessagesPerTurn = 8;
// While messages keep coming, the answers to them (ACKs) wait for the reader's next pause or until
// this much is queued: every write of them also costs the peer its share of the flood.
constexpr std::size_t kAnswerWriteBytes = 8192;

// What leaves the socket: one buffer filling while the previous one is written. Shared by the
// socket and a write still in flight, so that a write ending after the socket was dropped touches
// nothing that is gone.
struct Outgoing {
  explicit Outgoing(asio::any_io_executor ex) : flushed(ex) {}
  virtual ~Outgoing() = default;
  virtual void start_flush() = 0;

  std::array<unsigned char, 4> next_mask() {
    // Masking keys must not be predictable to the payload's author; drawn in blocks.
    if (key_pos + 4 > keys.size()) {
      random_bytes(keys.data(), keys.size());
      key_pos = 0;
    }
    std::array<unsigned char, 4> m;
    std::memcpy(m.data(), keys.data() + key_pos, 4);
    key_pos += 4;
    return m;
  }
  static void random_bytes(unsigned char* p, std::size_t n) {
    if (RAND_bytes(p, static_cast<int>(n)) != 1) {
      std::random_device rd;
      for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rd());
    }
  }
  std::uint64_t queue(unsigned char opcode, std::string_view payload) {
    if (error) return queued;
    const std::size_t before = out.size();
    append_masked_frame(out, opcode, payload, next_mask());
    queued += out.size() - before;
    return queued;
  }
  void fail(const beast::error_code& ec) {
    if (!error) error = ec;
    flushed.cancel();
  }

  std::string out;       // queued, not yet handed to the socket
  std::string inflight;  // being written
  bool flushing = false;
  std::uint64_t queued = 0;
  std::uint64_t written = 0;
  beast::error_code error;  // once set, nothing more is written
  asio::steady_timer flushed;  // a flush's waiter, woken by each finished write
  std::function<void(const beast::error_code&)> on_error;
  std::array<unsigned char, 4096> keys{};
  std::size_t key_pos = sizeof keys;
};

// The connection: its stream (TCP, or TLS over TCP) and what waits to be written on it.
template <class Next>
struct Conn final : Outgoing, std::enable_shared_from_this<Conn<Next>> {
  template <class... A>
  explicit Conn(asio::any_io_executor ex, A&&... a) : Outgoing(ex), next(ex, std::forward<A>(a)...) {}

  void start_flush() override {
    if (flushing || out.empty() || error) return;
    std::size_t done = 0;
    if constexpr (kPlain) {
      // A plain socket (non-blocking) mostly takes it all at once: written here, without a round
      // of the scheduler for the completion.
      beast::error_code ec;
      done = next.write_some(asio::buffer(out), ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        // Reported from the scheduler, as a failed write always is: whoever called this goes on first.
        flushing = true;
        asio::post(flushed.get_executor(), [self = this->shared_from_this(), ec] { self->finish(ec, 0); });
        return;
      }
      written += done;
      if (done == out.size()) {
        out.clear();
        flushed.cancel();
        return;
      }
    }
    flushing = true;
    inflight.clear();
    std::swap(out, inflight);  // both keep their capacity: no allocation per write
    if (done) inflight.erase(0, done);
    asio::async_write(next, asio::buffer(inflight),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t n) { self->finish(ec, n); });
  }

  void finish(beast::error_code ec, std::size_t n) {
    flushing = false;
    written += n;
    if (ec) {
      const bool first = !error;
      fail(ec);
      // A copy: the callback may abort the socket, which drops it.
      if (auto cb = on_error; first && cb) cb(ec);
      return;
    }
    flushed.cancel();
    start_flush();
  }

  static constexpr bool kPlain = std::is_same_v<Next, tcp::socket>;
  Next next;
};

using Plain = Conn<tcp::socket>;
using Tls = Conn<beast::ssl_stream<tcp::socket>>;

runtime::awaitable<beast::error_code> open_tcp(tcp::socket& tcp_layer, const websocket::Address& a) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto [host, port] = relay_connect_target(a.host, a.port);  // a test build's stand-in
  auto [rec, results] = co_await resolver.async_resolve(host, port, use_tuple);
  if (rec) co_return rec;
  if (results.empty()) co_return asio::error::host_not_found;
  auto [cec, ep] = co_await asio::async_connect(tcp_layer, results, use_tuple);
  beast::error_code ignored;
  if (!cec) tcp_layer.set_option(tcp::no_delay(true), ignored);
  co_return cec;
}

runtime::awaitable<beast::error_code> do_flush(std::shared_ptr<Outgoing> o) {
  const std::uint64_t target = o->queued;
  o->start_flush();
  while (o->written < target && !o->error) {
    o->flushed.expires_at(asio::steady_timer::time_point::max());
    co_await o->flushed.async_wait(use_tuple);
  }
  co_return o->written >= target ? beast::error_code{} : o->error;
}

// The opening handshake, as Beast's client stream would send it: the same fields in the same order,
// then the caller's decorator. The server's answer is read into `raw`, so that frames sent right
// behind it stay there for the first read.
template <class C>
runtime::awaitable<beast::error_code> upgrade(std::shared_ptr<C> c, const websocket::Address& a,
                                              RelaySocket::Decorator& decorate, bws::response_type& response,
                                              beast::flat_buffer& raw) {
  namespace http = beast::http;
  std::array<unsigned char, 16> nonce;
  Outgoing::random_bytes(nonce.data(), nonce.size());
  const std::string key = websocket_key(nonce);
  bws::request_type req;
  req.target(a.target);
  req.version(11);
  req.method(http::verb::get);
  req.set(http::field::host, a.host_header);
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "upgrade");
  req.set(http::field::sec_websocket_key, key);
  req.set(http::field::sec_websocket_version, "13");
  req.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING);
  if (decorate) decorate(req);
  std::ostringstream text;
  text << req;
  const std::string bytes = std::move(text).str();
  c->out += bytes;
  c->queued += bytes.size();

  // A server that accepts the connection and never answers is given up after the limit.
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, kHandshakeTimeout);
  auto timed_out = std::make_shared<bool>(false);
  timer->async_wait([c, timed_out](beast::error_code e) {
    if (e) return;
    *timed_out = true;
    beast::error_code ignored;
    beast::get_lowest_layer(c->next).close(ignored);
  });
  beast::error_code ec = co_await do_flush(c);
  if (!ec) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);  // a refusal's body is only logged
    auto [rec, n] = co_await http::async_read(c->next, raw, parser, use_tuple);
    ec = rec;
    if (!ec) {
      response = parser.release();
      ec = check_upgrade(response, key);
    }
  }
  timer->cancel();
  if (*timed_out) co_return beast::error::timeout;
  co_return ec;
}

runtime::awaitable<beast::error_code> do_connect(std::shared_ptr<Plain> c, const websocket::Address& a,
                                                 RelaySocket::Decorator& decorate, bws::response_type& response,
                                                 beast::flat_buffer& raw) {
  if (auto ec = co_await open_tcp(c->next, a)) co_return ec;
  beast::error_code ec;
  c->next.non_blocking(true, ec);  // the reads and writes tried at once must never block the thread
  if (ec) co_return ec;
  co_return co_await upgrade(c, a, decorate, response, raw);
}

runtime::awaitable<beast::error_code> do_connect(std::shared_ptr<Tls> c, const websocket::Address& a,
                                                 RelaySocket::Decorator& decorate, bws::response_type& response,
                                                 beast::flat_buffer& raw) {
  if (auto ec = co_await open_tcp(beast::get_lowest_layer(c->next), a)) co_return ec;
  auto& tls_layer = c->next;
  if (!SSL_set_tlsext_host_name(tls_layer.native_handle(), a.host.c_str()))
    co_return beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  tls_layer.set_verify_mode(asio::ssl::verify_peer);
  tls_layer.set_verify_callback(asio::ssl::host_name_verification(a.host));
  auto [tec] = co_await tls_layer.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (tec) co_return tec;
  co_return co_await upgrade(c, a, decorate, response, raw);
}

// More bytes from the socket. What was queued in answer to what was read so far (ACKs, a Pong)
// leaves, in one write, before the reader waits.
template <class C>
runtime::awaitable<beast::error_code> read_more(std::shared_ptr<C> c, beast::flat_buffer& raw) {
  const std::size_t room = std::min(kReadSize, raw.max_size() - raw.size());
  if constexpr (C::kPlain) {
    // Read at once what is there; only an empty socket waits, and then for readiness alone, so that
    // no read is tried twice. With answers queued, the other tasks (the forwarder) get their turn
    // first: by then more has often arrived, and one write answers all of it.
    bool yielded = false;
    while (true) {
      if (!yielded && !c->out.empty()) {
        yielded = true;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
      beast::error_code ec;
      const std::size_t n = c->next.read_some(raw.prepare(room), ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        raw.commit(n);
        co_return ec;
      }
      c->start_flush();
      auto [wec] = co_await c->next.async_wait(tcp::socket::wait_read, use_tuple);
      if (wec) co_return wec;
    }
  } else {
    c->start_flush();
    auto [ec, n] = co_await c->next.async_read_some(raw.prepare(room), use_tuple);
    raw.commit(n);
    co_return ec;
  }
}

}  // namespace

struct RelaySocket::Impl {
  std::variant<std::shared_ptr<Plain>, std::shared_ptr<Tls>> conn;
  std::shared_ptr<Outgoing> out;
  WsInput input{kMaxMessage};
  // Bytes read, not yet parsed: at most one frame short of whole, and one read more.
  beast::flat_buffer raw{kMaxMessage + 14 + kReadSize};
  std::string ping;
  beast::error_code ended;  // a Close came or the stream was at fault: every later read answers this
  std::size_t since_turn = 0;  // reads since the thread's other tasks last had a turn
};

RelaySocket::RelaySocket(asio::any_io_executor ex, const websocket::Address& a, asio::ssl::context& tls)
    : impl_(std::make_unique<Impl>()) {
  if (a.tls) {
    auto c = std::make_shared<Tls>(ex, tls);
    impl_->out = c;
    impl_->conn = std::move(c);
  } else {
    auto c = std::make_shared<Plain>(ex);
    impl_->out = c;
    impl_->conn = std::move(c);
  }
}

RelaySocket::~RelaySocket() = default;

runtime::awaitable<beast::error_code> RelaySocket::connect(const websocket::Address& a, Decorator decorate,
                                                           bws::response_type& response) {
  // Moved into a local so that no coroutine parameter is captured (g++ 12).
  Decorator d = std::move(decorate);
  co_return co_await std::visit([&](auto& c) { return do_connect(c, a, d, response, impl_->raw); }, impl_->conn);
}

std::uint64_t RelaySocket::queue_binary(std::string_view payload) { return impl_->out->queue(0x2, payload); }

runtime::awaitable<beast::error_code> RelaySocket::flush() { return do_flush(impl_->out); }

void RelaySocket::start_flush() { impl_->out->start_flush(); }

std::uint64_t RelaySocket::queued() const { return impl_->out->queued; }

std::uint64_t RelaySocket::written() const { return impl_->out->written; }

void RelaySocket::on_write_error(std::function<void(const beast::error_code&)> f) {
  impl_->out->on_error = std::move(f);
}

runtime::awaitable<beast::error_code> RelaySocket::write_binary(std::string_view bytes) {
  queue_binary(bytes);
  return do_flush(impl_->out);
}

namespace {

// The stream ends here: a Close with `code` goes out, and every later read answers `why`.
void end_with_close(RelaySocket::Impl& m, std::uint16_t code, beast::error_code why) {
  const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  m.out->queue(0x8, std::string_view(body, 2));
  m.out->start_flush();
  m.ended = why;
}

}  // namespace

runtime::awaitable<beast::error_code> RelaySocket::read(beast::flat_buffer& buffer) {
  Impl& m = *impl_;
  // A reader that always finds more already read, or read at once, would never wait, and the other
  // tasks of the thread (the forwarder) would never run: every few messages they get their turn,
  // and the answers queued so far leave first once they fill a write.
  if (++m.since_turn > kMessagesPerTurn) {
    m.since_turn = 1;
    if (m.out->out.size() >= kAnswerWriteBytes) m.out->start_flush();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  while (!m.ended) {
    const auto avail = m.raw.data();
    const auto step =
        m.input.next(std::string_view(static_cast<const char*>(avail.data()), avail.size()), buffer, m.ping);
    m.raw.consume(step.used);
    switch (step.got) {
      case WsInput::Got::message:
        co_return beast::error_code{};
      case WsInput::Got::ping:
        m.out->queue(0xA, m.ping);  // the Pong leaves with the next write
        continue;
      case WsInput::Got::close:
        // Answered with the same code, as the closing handshake asks; the caller then drops the socket.
        end_with_close(m, m.input.reason().code ? std::uint16_t(m.input.reason().code)
                                                : std::uint16_t{bws::close_code::normal},
                       bws::error::closed);
        continue;
      case WsInput::Got::error:
        end_with_close(m, step.answer_code, step.ec);
        continue;
      case WsInput::Got::need_more:
        break;
    }
    const auto ec = co_await std::visit([&](auto& c) { return read_more(c, m.raw); }, m.conn);
    if (ec) co_return ec;
  }
  co_return m.ended;
}

bool RelaySocket::got_text() const { return impl_->input.text(); }

bws::close_reason RelaySocket::close_reason() const { return impl_->input.reason(); }

void RelaySocket::abort() {
  std::visit(
      [](auto& c) {
        beast::error_code ec;
        beast::get_lowest_layer(c->next).close(ec);
      },
      impl_->conn);
  impl_->out->on_error = nullptr;
  impl_->out->fail(asio::error::operation_aborted);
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
