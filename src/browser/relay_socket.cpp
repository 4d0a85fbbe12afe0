#include "browser/relay_socket.hpp"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/ssl.hpp>
#include <cstring>
#include <functional>
#include <random>
#include <variant>

#include "browser/relay_env.hpp"

namespace brimo::browser {

namespace asio = boost::asio;
namespace bws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

void append_masked_binary_frame(std::string& out, std::string_view payload,
                                const std::array<unsigned char, 4>& mask) {
  const std::uint64_t n = payload.size();
  unsigned char head[14];
  std::size_t h = 0;
  head[h++] = 0x82;  // FIN, binary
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

namespace {

// What leaves the socket: one buffer filling while the previous one is written. Shared by the
// layer under Beast, the socket and a write still in flight, so that a write ending after the
// socket was dropped touches nothing that is gone.
struct Outgoing {
  explicit Outgoing(asio::any_io_executor ex) : flushed(ex) {}
  virtual ~Outgoing() = default;
  virtual void start_flush() = 0;

  std::array<unsigned char, 4> next_mask() {
    // Masking keys must not be predictable to the payload's author; drawn in blocks.
    if (key_pos + 4 > keys.size()) {
      if (RAND_bytes(keys.data(), static_cast<int>(keys.size())) != 1) {
        std::random_device rd;
        for (auto& k : keys) k = static_cast<unsigned char>(rd());
      }
      key_pos = 0;
    }
    std::array<unsigned char, 4> m;
    std::memcpy(m.data(), keys.data() + key_pos, 4);
    key_pos += 4;
    return m;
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

template <class Next>
struct GatherState final : Outgoing, std::enable_shared_from_this<GatherState<Next>> {
  template <class... A>
  explicit GatherState(asio::any_io_executor ex, A&&... a) : Outgoing(ex), next(ex, std::forward<A>(a)...) {}

  void start_flush() override {
    if (flushing || out.empty() || error) return;
    flushing = true;
    inflight.clear();
    std::swap(out, inflight);  // both keep their capacity: no allocation per write
    asio::async_write(next, asio::buffer(inflight),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                        self->flushing = false;
                        self->written += n;
                        if (ec) {
                          const bool first = !self->error;
                          self->fail(ec);
                          // A copy: the callback may abort the socket, which drops it.
                          if (auto cb = self->on_error; first && cb) cb(ec);
                          return;
                        }
                        self->flushed.cancel();
                        self->start_flush();
                      });
  }

  Next next;
};

// The stream under Beast's WebSocket: reads pass through, writes join the outgoing buffer.
template <class Next>
class Gather {
 public:
  using executor_type = typename Next::executor_type;

  template <class... A>
  explicit Gather(asio::any_io_executor ex, A&&... a)
      : st_(std::make_shared<GatherState<Next>>(ex, std::forward<A>(a)...)) {}

  executor_type get_executor() noexcept { return st_->next.get_executor(); }
  Next& next_layer() { return st_->next; }
  const Next& next_layer() const { return st_->next; }
  const std::shared_ptr<GatherState<Next>>& state() const { return st_; }

  // The reader has used up what arrived: what was queued in answer leaves now, in one write.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& b, Token&& token) {
    st_->start_flush();
    return st_->next.async_read_some(b, std::forward<Token>(token));
  }

  // Completes once the bytes are queued (their write starts at once unless one is under way).
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& b, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [](auto handler, std::shared_ptr<GatherState<Next>> st, const ConstBuffers& buffers) {
          beast::error_code ec = st->error;
          std::size_t n = 0;
          if (!ec) {
            n = asio::buffer_size(buffers);
            const std::size_t at = st->out.size();
            st->out.resize(at + n);
            asio::buffer_copy(asio::buffer(st->out.data() + at, n), buffers);
            st->queued += n;
            st->start_flush();
          }
          asio::post(st->next.get_executor(), beast::bind_front_handler(std::move(handler), ec, n));
        },
        token, st_, b);
  }

 private:
  std::shared_ptr<GatherState<Next>> st_;
};

template <class Next>
void teardown(beast::role_type role, Gather<Next>& s, beast::error_code& ec) {
  using bws::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, Gather<Next>& s, Handler&& h) {
  using bws::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(h));
}

// A bare socket under the TLS and WebSocket layers: the connect and handshake limits are Beast's
// WebSocket timeouts and the watches' `abort`, so the per-operation machinery of beast::tcp_stream
// would only cost time on every frame.
using Plain = bws::stream<Gather<tcp::socket>>;
using Tls = bws::stream<Gather<beast::ssl_stream<tcp::socket>>>;

void common_options(auto& ws) {
  bws::stream_base::timeout t = bws::stream_base::timeout::suggested(beast::role_type::client);
  t.handshake_timeout = std::chrono::seconds(15);
  ws.set_option(t);
  ws.read_message_max(1 << 21);  // a frame over the relay's limit is refused, not read into memory
  ws.auto_fragment(false);
  ws.binary(true);
}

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

runtime::awaitable<beast::error_code> do_connect(Plain& ws, const websocket::Address& a,
                                                 RelaySocket::Decorator& decorate, bws::response_type& response) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  if (auto ec = co_await open_tcp(tcp_layer, a)) co_return ec;
  ws.set_option(bws::stream_base::decorator(decorate));
  auto [hec] = co_await ws.async_handshake(response, a.host_header, a.target, use_tuple);
  co_return hec;
}

runtime::awaitable<beast::error_code> do_connect(Tls& ws, const websocket::Address& a,
                                                 RelaySocket::Decorator& decorate, bws::response_type& response) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  if (auto ec = co_await open_tcp(tcp_layer, a)) co_return ec;
  auto& tls_layer = ws.next_layer().next_layer();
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
runtime::awaitable<beast::error_code> do_read(WS& ws, beast::flat_buffer& b) {
  auto [ec, n] = co_await ws.async_read(b, use_tuple);
  co_return ec;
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

}  // namespace

struct RelaySocket::Impl {
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> s;
  std::shared_ptr<Outgoing> out;
};

RelaySocket::RelaySocket(asio::any_io_executor ex, const websocket::Address& a, asio::ssl::context& tls)
    : impl_(std::make_unique<Impl>()) {
  if (a.tls) {
    auto p = std::make_unique<Tls>(ex, tls);
    common_options(*p);
    impl_->out = p->next_layer().state();
    impl_->s = std::move(p);
  } else {
    auto p = std::make_unique<Plain>(ex);
    common_options(*p);
    impl_->out = p->next_layer().state();
    impl_->s = std::move(p);
  }
}

RelaySocket::~RelaySocket() = default;

runtime::awaitable<beast::error_code> RelaySocket::connect(const websocket::Address& a, Decorator decorate,
                                                           bws::response_type& response) {
  // Moved into a local so that no coroutine parameter is captured (g++ 12).
  Decorator d = std::move(decorate);
  co_return co_await std::visit([&](auto& p) { return do_connect(*p, a, d, response); }, impl_->s);
}

std::uint64_t RelaySocket::queue_binary(std::string_view payload) {
  Outgoing& o = *impl_->out;
  if (o.error) return o.queued;
  const std::size_t before = o.out.size();
  append_masked_binary_frame(o.out, payload, o.next_mask());
  o.queued += o.out.size() - before;
  return o.queued;
}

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

runtime::awaitable<beast::error_code> RelaySocket::read(beast::flat_buffer& buffer) {
  return std::visit([&](auto& p) { return do_read(*p, buffer); }, impl_->s);
}

bool RelaySocket::got_text() const {
  return std::visit([](auto& p) { return p->got_text(); }, impl_->s);
}

bws::close_reason RelaySocket::close_reason() const {
  return std::visit([](auto& p) { return p->reason(); }, impl_->s);
}

void RelaySocket::abort() {
  std::visit(
      [](auto& p) {
        beast::error_code ec;
        beast::get_lowest_layer(*p).close(ec);
      },
      impl_->s);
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
