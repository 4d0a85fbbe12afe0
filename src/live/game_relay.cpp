#include "live/game_relay.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <random>

#include "core/log.hpp"
#include "live/write_behind_stream.hpp"
#include "core/text.hpp"
#include "session/server_config.hpp"

namespace brimo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// ---- channel ----

RelayChannel::RelayChannel(std::size_t capacity) : ring_(capacity) {}

std::size_t RelayChannel::subscriber_count() const {
  std::lock_guard l(mutex_);
  return subscribers_.size();
}

const std::optional<std::string>& RelayMessage::quoted() const {
  std::call_once(once_, [this] {
    try {
      quoted_ = json(text_).dump();
    } catch (const std::exception&) {
      // text that is not UTF-8 cannot travel as a JSON string
    }
  });
  return quoted_;
}

bool RelayChannel::send(std::string text) {
  auto msg = std::make_shared<const RelayMessage>(std::move(text));
  std::lock_guard l(mutex_);
  if (subscribers_.empty()) return false;
  ring_[sent_ % ring_.size()] = std::move(msg);
  ++sent_;
  for (auto* s : subscribers_) s->ring();
  return true;
}

std::unique_ptr<RelayChannel::Subscription> RelayChannel::subscribe(asio::any_io_executor ex) {
  return std::make_unique<Subscription>(shared_from_this(), std::move(ex));
}

RelayChannel::Subscription::Subscription(std::shared_ptr<RelayChannel> channel, asio::any_io_executor ex)
    : channel_(std::move(channel)), doorbell_(std::move(ex), 1) {
  std::lock_guard l(channel_->mutex_);
  position_ = channel_->sent_;
  channel_->subscribers_.push_back(this);
}

RelayChannel::Subscription::~Subscription() {
  std::lock_guard l(channel_->mutex_);
  std::erase(channel_->subscribers_, this);
}

std::optional<RelayChannel::Subscription::Item> RelayChannel::Subscription::take() {
  std::lock_guard l(channel_->mutex_);
  const auto cap = channel_->ring_.size();
  const auto sent = channel_->sent_;
  const std::uint64_t oldest = sent > cap ? sent - cap : 0;
  if (position_ < oldest) {
    position_ = oldest;
    return Item{nullptr, true, nullptr};
  }
  if (position_ == sent) return std::nullopt;
  auto message = channel_->ring_[position_ % cap];
  ++position_;
  std::shared_ptr<const std::string> text(message, &message->text());
  return Item{std::move(text), false, std::move(message)};
}

bool RelayChannel::Subscription::pending() const {
  std::lock_guard l(channel_->mutex_);
  return position_ != channel_->sent_;
}

void RelayChannel::Subscription::ring() {
  // A full doorbell already holds a wake-up; one is enough.
  doorbell_.try_send(boost::system::error_code{});
}

runtime::awaitable<void> RelayChannel::Subscription::wait() {
  co_await doorbell_.async_receive(use_tuple);
}

// ---- key and frame ----

namespace {

bool parse_hex32(std::string_view hex, std::array<unsigned char, 32>& out) {
  if (hex.size() != 64) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

namespace {

// An HMAC-SHA256 context with its digest chosen and no key, one per thread: copying it skips the
// look-up of the algorithm that a one-shot HMAC does on every call.
EVP_MAC_CTX* hmac_template() {
  struct Template {
    EVP_MAC_CTX* ctx = nullptr;
    Template() {
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      if (!mac) return;
      ctx = EVP_MAC_CTX_new(mac);
      EVP_MAC_free(mac);
      char digest[] = "SHA256";
      const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                   OSSL_PARAM_construct_end()};
      if (ctx && EVP_MAC_CTX_set_params(ctx, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        ctx = nullptr;
      }
    }
    ~Template() { EVP_MAC_CTX_free(ctx); }
  };
  thread_local Template t;
  return t.ctx;
}

// HMAC-SHA256 of head followed by body. The key is formed from its halves only for this call, and the
// context that held it is freed (and cleared) before returning.
bool relay_hmac(const RelayKeyHalves& halves, std::string_view head, std::string_view body, unsigned char (&out)[32]) {
  EVP_MAC_CTX* base = hmac_template();
  if (!base) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(base);
  if (!ctx) return false;
  std::array<unsigned char, 32> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = halves.a[i] ^ halves.b[i];
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  std::size_t len = 0;
  ok = ok && EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(head.data()), head.size()) == 1 &&
       EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1 &&
       EVP_MAC_final(ctx, out, &len, sizeof out) == 1 && len == sizeof out;
  EVP_MAC_CTX_free(ctx);
  return ok;
}

}  // namespace

std::expected<RelayKeyHalves, std::string> parse_relay_key_halves(std::string_view hex_a, std::string_view hex_b) {
  RelayKeyHalves k;
  if (!parse_hex32(hex_a, k.a)) return std::unexpected("BRIMO_RELAY_KEY_HALF_A: esperados 64 digitos hexadecimais");
  if (!parse_hex32(hex_b, k.b)) return std::unexpected("BRIMO_RELAY_KEY_HALF_B: esperados 64 digitos hexadecimais");
  return k;
}

std::expected<RelayKeyHalves, std::string> relay_key_from_settings() {
  auto a = read_env("BRIMO_RELAY_KEY_HALF_A").value_or(BRIMO_RELAY_KEY_HALF_A);
  auto b = read_env("BRIMO_RELAY_KEY_HALF_B").value_or(BRIMO_RELAY_KEY_HALF_B);
  auto k = parse_relay_key_halves(a, b);
  OPENSSL_cleanse(a.data(), a.size());
  OPENSSL_cleanse(b.data(), b.size());
  return k;
}

namespace {

// The frame for a message whose JSON string form is `quoted`. The frame's members are written out by hand
// in their fixed order: the same bytes a JSON writer gives, without building an object per frame.
std::optional<std::string> frame_of(const RelayKeyHalves& halves, std::string_view message, std::string_view quoted,
                                    std::int64_t ts, const std::array<unsigned char, 16>& nonce_bytes) {
  const std::string nonce = text::to_hex_lower(nonce_bytes.data(), nonce_bytes.size());
  const std::string ts_text = std::to_string(ts);
  std::string head = "BRIMO-RELAY-V1\n";
  head += ts_text;
  head += '\n';
  head += nonce;
  head += '\n';

  unsigned char mac[32];
  if (!relay_hmac(halves, head, message, mac)) return std::nullopt;

  std::string frame;
  frame.reserve(quoted.size() + nonce.size() + 2 * sizeof mac + ts_text.size() + 40);
  frame += R"({"data":)";
  frame += quoted;
  frame += R"(,"nonce":")";
  frame += nonce;
  frame += R"(","sig":")";
  frame += text::to_hex_lower(mac, sizeof mac);
  frame += R"(","ts":)";
  frame += ts_text;
  frame += '}';
  return frame;
}

// Seconds of Unix time and a fresh nonce; nothing when the clock is before 1970 or the random source fails.
bool frame_time_and_nonce(std::int64_t& ts, std::array<unsigned char, 16>& nonce) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return false;
  ts = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) == 1;
}

}  // namespace

std::optional<std::string> build_relay_frame_at(const RelayKeyHalves& halves, std::string_view message,
                                                std::int64_t ts, const std::array<unsigned char, 16>& nonce_bytes) {
  std::string quoted;
  try {
    quoted = json(std::string(message)).dump();
  } catch (const std::exception&) {
    return std::nullopt;  // text that is not UTF-8 cannot travel as a JSON string
  }
  return frame_of(halves, message, quoted, ts, nonce_bytes);
}

std::optional<std::string> build_relay_frame(const RelayKeyHalves& key, std::string_view message) {
  std::int64_t ts = 0;
  std::array<unsigned char, 16> nonce;
  if (!frame_time_and_nonce(ts, nonce)) return std::nullopt;
  return build_relay_frame_at(key, message, ts, nonce);
}

std::optional<std::string> build_relay_frame(const RelayKeyHalves& key, const RelayMessage& message) {
  const auto& quoted = message.quoted();
  if (!quoted) return std::nullopt;
  std::int64_t ts = 0;
  std::array<unsigned char, 16> nonce;
  if (!frame_time_and_nonce(ts, nonce)) return std::nullopt;
  return frame_of(key, message.text(), *quoted, ts, nonce);
}

// ---- status ----

ordered_json game_relay_status_payload(std::uint64_t count) {
  ordered_json o;
  o["connected"] = count != 0;
  o["count"] = count;
  return o;
}

ordered_json game_relay_status(const GameRelayState& state) {
  auto o = game_relay_status_payload(state.connected->load());
  std::lock_guard l(state.listener->mutex);
  if (state.listener->error) o["error"] = *state.listener->error;
  return o;
}

void emit_game_relay_status(shell::AppHandle& app, std::uint64_t count) {
  try {
    app.emit("game-relay-status", json(game_relay_status_payload(count)));
  } catch (...) {
  }
}

// ---- server ----

namespace {

struct RelayContext {
  shell::AppHandle* app;
  std::shared_ptr<GameRelayState> state;
  std::shared_ptr<const RelayKeyHalves> key;
  std::uint16_t port;
  GameRelayLimits limits;
};

// Any web page in the user's browser may open a socket to 127.0.0.1; game modifications send no Origin
// and name this computer in Host, so only such handshakes pass (no DNS-rebound name, no page origin).
bool handshake_allowed(const http::request<http::empty_body>& req, std::uint16_t port) {
  if (req.find(http::field::origin) != req.end()) return false;
  auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  const std::string h = text::to_lower_ascii(std::string(host->value()));
  const std::string p = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (h == name + p) return true;
  }
  return false;
}

bool pick_ping_first() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1u) != 0;
}

// One socket's place under the cap, given back when the socket is gone.
class Slot {
 public:
  explicit Slot(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) { open_->fetch_add(1); }
  Slot(Slot&& o) noexcept = default;
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (open_) open_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> open_;
};

using RelayStream = websocket::stream<WriteBehindStream<beast::tcp_stream>>;

// Everything below runs on the connection's strand: the writer (game_relay_connection), the reader
// (read_from_game) and the ping clock (keep_alive).
struct Connection {
  Connection(beast::tcp_stream s, std::size_t write_buffer, Slot slot)
      : ws(write_buffer, std::move(s)), ticker(ws.get_executor()), slot(std::move(slot)) {}
  RelayStream ws;
  asio::steady_timer ticker;
  Slot slot;
  bool ended = false;
  bool awaiting_pong = false;  // a ping was due and no pong came since
  std::uint64_t pings_due = 0;
};

runtime::awaitable<void> read_from_game(std::shared_ptr<Connection> conn,
                                       std::weak_ptr<RelayChannel::Subscription> sub) {
  // Whatever a game sends is ignored: it is read in small pieces and dropped, so even a big message
  // costs no memory.
  std::array<char, 512> sink;
  for (;;) {
    auto [ec, n] = co_await conn->ws.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
  }
  conn->ended = true;
  if (auto s = sub.lock()) s->ring();
}

// Marks a ping due on every step of the period from the start, and drops the game when a whole step
// passed without a pong since the last ping was due: it is gone, or it stopped reading (then its writer
// may be stuck on a full socket, which closing the socket ends too).
runtime::awaitable<void> keep_alive(std::shared_ptr<Connection> conn, std::weak_ptr<RelayChannel::Subscription> sub,
                                    std::chrono::milliseconds period) {
  auto next = std::chrono::steady_clock::now() + period;  // the first ping is due from the start
  while (!conn->ended) {
    conn->ticker.expires_at(next);
    co_await conn->ticker.async_wait(use_tuple);
    if (conn->ended) break;
    if (conn->awaiting_pong) {
      conn->ended = true;
      beast::get_lowest_layer(conn->ws).close();
      break;
    }
    // Steps missed while the runtime was busy each get their ping, but are judged as one.
    const auto now = std::chrono::steady_clock::now();
    std::int64_t steps = 1;
    if (now > next) steps += (now - next) / period;
    conn->pings_due += static_cast<std::uint64_t>(steps);
    conn->awaiting_pong = true;
    next += steps * period;
    if (auto s = sub.lock()) s->ring();
  }
}

runtime::awaitable<void> game_relay_connection(tcp::socket socket, RelayContext ctx, Slot slot) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ignored;
  // Frames are small and each is due at once: no waiting for more to fill a segment.
  socket.set_option(tcp::no_delay(true), ignored);
  std::shared_ptr<Connection> conn;
  {
    // The request and its buffer are dropped once the handshake is done.
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::empty_body> req;
    // A client that connects and never finishes its handshake does not hold the socket for ever.
    stream.expires_after(ctx.limits.handshake_timeout);
    auto [rec, rn] = co_await http::async_read(stream, buffer, req, use_tuple);
    if (rec) co_return;
    if (!websocket::is_upgrade(req)) co_return;  // a plain HTTP request: dropped
    if (!handshake_allowed(req, ctx.port)) {
      http::response<http::string_body> res{http::status::forbidden, req.version()};
      res.set(http::field::connection, "close");
      res.prepare_payload();
      co_await http::async_write(stream, res, use_tuple);
      co_return;
    }
    conn = std::make_shared<Connection>(std::move(stream), ctx.limits.write_buffer, std::move(slot));
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = ctx.limits.handshake_timeout;
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    conn->ws.set_option(opt);
    auto [aec] = co_await conn->ws.async_accept(req, use_tuple);
    if (aec) {
      co_await conn->ws.next_layer().async_flush(use_tuple);  // the refusal Beast wrote
      co_return;
    }
    beast::get_lowest_layer(conn->ws).expires_never();
  }
  conn->ws.text(true);
  conn->ws.control_callback([c = conn.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) c->awaiting_pong = false;
  });

  auto& counter = *ctx.state->connected;
  emit_game_relay_status(*ctx.app, counter.fetch_add(1) + 1);

  std::shared_ptr<RelayChannel::Subscription> sub = ctx.state->channel->subscribe(ex);
  conn->pings_due = 1;  // unless a live event is already waiting, a ping is the first frame
  conn->awaiting_pong = true;
  asio::co_spawn(ex, read_from_game(conn, sub), asio::detached);
  asio::co_spawn(ex, keep_alive(conn, sub, ctx.limits.ping_period), asio::detached);

  // Frames taken while more are waiting stay corked in the buffer and leave together, in one write,
  // once nothing more is waiting.
  auto& out = conn->ws.next_layer();
  for (;;) {
    if (conn->ended) break;
    const bool pending = sub->pending();
    if (conn->pings_due > 0 && (!pending || pick_ping_first())) {
      --conn->pings_due;
      auto [pec] = co_await conn->ws.async_ping({}, use_tuple);
      if (pec) break;
      continue;
    }
    if (pending) {
      auto item = sub->take();
      if (!item || item->lagged) continue;
      auto frame = build_relay_frame(*ctx.key, *item->message);
      if (!frame) break;
      out.cork();
      auto [wec, wn] = co_await conn->ws.async_write(asio::buffer(*frame), use_tuple);
      if (wec) break;
      continue;
    }
    out.uncork();
    co_await sub->wait();
  }
  out.uncork();
  conn->ended = true;
  conn->ticker.cancel();

  emit_game_relay_status(*ctx.app, counter.fetch_sub(1) - 1);
  sub.reset();
  co_await conn->ws.async_close(websocket::close_reason{}, use_tuple);
}

runtime::awaitable<void> game_relay_server(RelayContext ctx) {
  const std::string address = "127.0.0.1:" + std::to_string(ctx.port);
  tcp::acceptor acceptor(runtime::io());
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), ctx.port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::line("[game-relay] não consegui abrir " + address + ": " + ec.message());
    std::lock_guard l(ctx.state->listener->mutex);
    ctx.state->listener->error = "não consegui abrir " + address + ": " + ec.message();
    co_return;
  }
  {
    std::lock_guard l(ctx.state->listener->mutex);
    ctx.state->listener->port = acceptor.local_endpoint().port();
  }
  if (ctx.port == 0) ctx.port = acceptor.local_endpoint().port();
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  for (;;) {
    auto strand = asio::make_strand(runtime::io());
    auto [aec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    if (aec) {
      co_await runtime::sleep_for(500ms);
      continue;
    }
    // Past the cap a connection is closed at once: it costs one descriptor for a moment, not one each.
    if (open->load() >= ctx.limits.max_connections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    asio::co_spawn(strand, game_relay_connection(std::move(socket), ctx, Slot(open)), asio::detached);
  }
}

std::uint16_t relay_port_setting(std::string& error) {
  auto v = read_env("BRIMO_GAME_RELAY_PORT");
  if (!v || v->empty()) return kGameRelayPort;
  try {
    std::size_t used = 0;
    unsigned long p = std::stoul(*v, &used);
    if (used == v->size() && p <= 65535) return static_cast<std::uint16_t>(p);
  } catch (...) {
  }
  error = "BRIMO_GAME_RELAY_PORT invalida: " + *v;
  return kGameRelayPort;
}

}  // namespace

std::shared_ptr<GameRelayState> new_game_relay_state() { return std::make_shared<GameRelayState>(); }

void start_game_relay(shell::AppHandle& app) { start_game_relay_with_limits(app, GameRelayLimits{}); }

void start_game_relay_with_limits(shell::AppHandle& app, const GameRelayLimits& limits) {
  auto state = app.states().get<GameRelayState>();
  if (!state) {
    log::line("[game-relay] estado do relay nao registrado");
    return;
  }
  std::string port_error;
  const auto port = relay_port_setting(port_error);
  auto key = relay_key_from_settings();
  if (!port_error.empty() || !key) {
    const std::string why = !port_error.empty() ? port_error : key.error();
    log::line("[game-relay] " + why);
    std::lock_guard l(state->listener->mutex);
    state->listener->error = why;
    return;
  }
  RelayContext ctx{&app, state, std::make_shared<const RelayKeyHalves>(*key), port, limits};
  runtime::spawn(game_relay_server(std::move(ctx)), "game-relay");
}

}  // namespace brimo
