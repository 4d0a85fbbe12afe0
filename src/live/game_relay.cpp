#include "live/game_relay.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <random>

#include "core/log.hpp"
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

bool RelayChannel::send(std::string text) {
  auto msg = std::make_shared<const std::string>(std::move(text));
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
    return Item{nullptr, true};
  }
  if (position_ == sent) return std::nullopt;
  auto text = channel_->ring_[position_ % cap];
  ++position_;
  return Item{std::move(text), false};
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

std::optional<std::string> build_relay_frame_at(const RelayKeyHalves& halves, std::string_view message,
                                                std::int64_t ts, const std::array<unsigned char, 16>& nonce_bytes) {
  const std::string nonce = text::to_hex_lower(nonce_bytes.data(), nonce_bytes.size());
  std::string signed_text = "BRIMO-RELAY-V1\n";
  signed_text += std::to_string(ts);
  signed_text += '\n';
  signed_text += nonce;
  signed_text += '\n';
  signed_text += message;

  std::array<unsigned char, 32> key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = halves.a[i] ^ halves.b[i];
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  const bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                       reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), mac,
                       &mac_len) != nullptr;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok || mac_len != 32) return std::nullopt;

  try {
    ordered_json frame;
    frame["data"] = std::string(message);
    frame["nonce"] = nonce;
    frame["sig"] = text::to_hex_lower(mac, mac_len);
    frame["ts"] = ts;
    return frame.dump();
  } catch (const std::exception&) {
    return std::nullopt;  // text that is not UTF-8 cannot travel as a JSON string
  }
}

std::optional<std::string> build_relay_frame(const RelayKeyHalves& key, std::string_view message) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  const auto ts = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  std::array<unsigned char, 16> nonce;
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::nullopt;
  return build_relay_frame_at(key, message, ts, nonce);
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

struct Connection {
  explicit Connection(beast::tcp_stream s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  bool ended = false;
};

runtime::awaitable<void> read_from_game(std::shared_ptr<Connection> conn,
                                       std::weak_ptr<RelayChannel::Subscription> sub) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await conn->ws.async_read(buffer, use_tuple);
    if (ec) break;
    buffer.consume(buffer.size());  // whatever a game sends is ignored
  }
  conn->ended = true;
  if (auto s = sub.lock()) s->ring();
}

runtime::awaitable<void> game_relay_connection(tcp::socket socket, RelayContext ctx) {
  auto ex = co_await asio::this_coro::executor;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::empty_body> req;
  // A client that connects and never finishes its request does not hold the socket for ever.
  stream.expires_after(30s);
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
  stream.expires_never();

  auto conn = std::make_shared<Connection>(std::move(stream));
  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = 30s;
  opt.idle_timeout = websocket::stream_base::none();
  opt.keep_alive_pings = false;
  conn->ws.set_option(opt);
  auto [aec] = co_await conn->ws.async_accept(req, use_tuple);
  if (aec) co_return;
  conn->ws.text(true);

  auto& counter = *ctx.state->connected;
  emit_game_relay_status(*ctx.app, counter.fetch_add(1) + 1);

  std::shared_ptr<RelayChannel::Subscription> sub = ctx.state->channel->subscribe(ex);
  asio::co_spawn(ex, read_from_game(conn, sub), asio::detached);

  asio::steady_timer timer(ex);
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    if (conn->ended) break;
    const bool tick_due = std::chrono::steady_clock::now() >= next_tick;
    const bool pending = sub->pending();
    if (tick_due && (!pending || pick_ping_first())) {
      next_tick += 15s;
      auto [pec] = co_await conn->ws.async_ping({}, use_tuple);
      if (pec) break;
      continue;
    }
    if (pending) {
      auto item = sub->take();
      if (!item || item->lagged) continue;
      auto frame = build_relay_frame(*ctx.key, *item->text);
      if (!frame) break;
      auto [wec, wn] = co_await conn->ws.async_write(asio::buffer(*frame), use_tuple);
      if (wec) break;
      continue;
    }
    timer.expires_at(next_tick);
    timer.async_wait([weak = std::weak_ptr(sub)](boost::system::error_code ec) {
      if (auto s = weak.lock(); s && !ec) s->ring();
    });
    co_await sub->wait();
    timer.cancel();
  }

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
  for (;;) {
    auto strand = asio::make_strand(runtime::io());
    auto [aec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    if (aec) {
      co_await runtime::sleep_for(500ms);
      continue;
    }
    asio::co_spawn(strand, game_relay_connection(std::move(socket), ctx), asio::detached);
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

void start_game_relay(shell::AppHandle& app) {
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
  RelayContext ctx{&app, state, std::make_shared<const RelayKeyHalves>(*key), port};
  runtime::spawn(game_relay_server(std::move(ctx)), "game-relay");
}

}  // namespace brimo
