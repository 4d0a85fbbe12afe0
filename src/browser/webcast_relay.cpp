#include "browser/webcast_relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <thread>

#include "browser/relay_forwarder.hpp"
#include "browser/relay_frames.hpp"
#include "browser/relay_queue.hpp"
#include "browser/relay_socket.hpp"

namespace brimo::browser {

namespace asio = boost::asio;
namespace bws = beast::websocket;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

enum class Stop { none, superseded, ack_failed, keepalive_failed };

struct Webcast {
  Webcast(std::shared_ptr<const RelayEnv> e, std::uint64_t g, asio::any_io_executor ex)
      : env(std::move(e)), gen(g), watch_timer(ex) {}
  void log(const std::string& s) const { env->log(s); }

  std::shared_ptr<const RelayEnv> env;
  std::uint64_t gen;
  std::unique_ptr<RelaySocket> sock;
  Stop stop = Stop::none;
  bool done = false;
  bool reading = false;
  std::optional<std::uint64_t> id;
  // Where the last ACK and the last keep-alive end among the socket's queued bytes: a failed write
  // that had not got that far failed to send them.
  std::uint64_t ack_end = 0, keepalive_end = 0;
  bool refused = false;  // a frame was refused: the relay starts again as a new generation
  asio::steady_timer watch_timer;
  std::uint64_t total = 0, window_frames = 0, window_bytes = 0, window_largest = 0, largest = 0;
};

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

void rate_line(Webcast& w) {
  const double kb = static_cast<double>(w.window_bytes) / 1024.0;
  w.log("[relay][taxa 10s] " + std::to_string(w.window_frames) + " frames (" +
        one_decimal(static_cast<double>(w.window_frames) / 10.0) + "/s), " + one_decimal(kb) + " KB (" +
        one_decimal(kb / 10.0) + " KB/s), maior frame nesta janela: " + std::to_string(w.window_largest) +
        " bytes | maior de sempre: " + std::to_string(w.largest) + " bytes");
  w.window_frames = w.window_bytes = w.window_largest = 0;
}

// The 300 ms generation check, the 5 s keep-alive and the 10 s rate line; each first fires at once.
runtime::awaitable<void> watch(std::shared_ptr<Webcast> w) {
  auto next_keepalive = steady_clock::now();
  auto next_rate = steady_clock::now();
  bool rate_started = false;
  std::array<char, kMaxAckFrame> buf;
  while (!w->done) {
    if (!generation_current(w->gen) && w->stop == Stop::none) {
      w->stop = Stop::superseded;
      if (w->sock) w->sock->abort();
    }
    if (w->reading) {
      const auto now = steady_clock::now();
      if (!rate_started) {
        next_keepalive = next_rate = now;
        rate_started = true;
      }
      if (now >= next_keepalive) {
        next_keepalive = now + 5s;
        // While ACKs are still on their way they keep the connection alive themselves.
        if (w->id && w->stop == Stop::none && w->sock->written() >= w->sock->queued()) {
          w->keepalive_end = w->sock->queue_binary(build_ack_frame(*w->id, buf));
          w->sock->start_flush();
        }
      }
      if (now >= next_rate) {
        next_rate = now + 10s;
        rate_line(*w);
      }
    }
    w->watch_timer.expires_after(300ms);
    co_await w->watch_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// A failed write of the webcast socket: an ACK or a keep-alive that did not get out ends the task
// (a Pong that did not is ignored; the read then fails on its own).
void on_webcast_write_error(const std::weak_ptr<Webcast>& weak, const beast::error_code& ec) {
  const auto w = weak.lock();
  if (!w || w->done || w->stop != Stop::none) return;
  const std::uint64_t written = w->sock->written();
  if (w->ack_end > written) {
    w->stop = Stop::ack_failed;
    w->log("[relay] falha ao enviar ACK: " + ec.message());
  } else if (w->keepalive_end > written) {
    w->stop = Stop::keepalive_failed;
    w->log("[relay] keepalive falhou — encerrando");
  } else {
    return;
  }
  w->sock->abort();
}

bool end_of_stream(const beast::error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
         ec == asio::ssl::error::stream_truncated;
}

std::string close_debug(const bws::close_reason& r) {
  if (!r) return "None";
  return "Some(CloseFrame { code: " + std::to_string(r.code) + ", reason: \"" +
         redact_url_queries(std::string(r.reason.data(), r.reason.size())) + "\" })";
}

void log_connect_error(const Webcast& w, const beast::error_code& ec, const bws::response_type& res) {
  // Only a declined upgrade has an answer of the server's; otherwise `res` is still the default one.
  const unsigned status = res.result_int();
  if (ec == bws::error::upgrade_declined && status != 101) {
    HttpRefusal r;
    r.status = status;
    for (const auto& f : res) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = res.body();
    for (const auto& line : webcast_refusal_lines(r)) w.log(line);
    return;
  }
  w.log(webcast_connect_error_line(ec.message()));
}

// The read loop; answers the task's error text, empty for an ordinary end.
runtime::awaitable<std::string> read_loop(std::shared_ptr<Webcast> w, RelayQueueSender& sender,
                                          bool& refused) {
  beast::flat_buffer buf;
  std::array<char, kMaxAckFrame> ack;
  while (true) {
    const auto ec = co_await w->sock->read(buf);
    if (w->stop == Stop::superseded) {
      w->log("[relay gen#" + std::to_string(w->gen) + "] superado por reconexao — encerrando webcast antigo");
      co_return "";
    }
    if (w->stop != Stop::none) co_return "";  // the failed write has said why
    if (ec == bws::error::closed) {
      w->log("[relay] servidor mandou Close: " + close_debug(w->sock->close_reason()));
      co_return "";
    }
    if (end_of_stream(ec)) {
      w->log("[relay] stream terminou (servidor fechou)");
      co_return "";
    }
    if (ec) {
      w->log("[relay] erro de leitura: " + ec.message());
      co_return "";
    }
    if (w->sock->got_text()) {
      buf.consume(buf.size());
      continue;
    }
    std::string frame = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    const std::uint64_t n = frame.size();
    ++w->total;
    ++w->window_frames;
    w->window_bytes += n;
    w->window_largest = std::max(w->window_largest, n);
    w->largest = std::max(w->largest, n);
    if (auto id = frame_ack_id(frame)) w->id = *id;
    std::optional<RelayQueueError> refusal;
    if (n > kMaxRelayFrame) {
      refusal = FrameTooLarge{static_cast<std::size_t>(n)};
    } else {
      refusal = sender.push(std::move(frame));
    }
    if (refusal) {
      const std::string text = relay_queue_error_text(*refusal);
      w->log("[relay->3417] relay encerrado: " + text);
      refused = true;
      w->refused = true;
      co_return std::holds_alternative<FrameTooLarge>(*refusal)
          ? "frame do webcast recusado: " + text
          : "fila do relay para o servidor indisponivel: " + text;
    }
    if (w->total < 11 || w->total % 20 == 0)
      w->log("[relay] <= frame #" + std::to_string(w->total) + " (" + std::to_string(n) +
             " bytes) cursor=" + (w->id ? std::to_string(*w->id) : std::string("?")));
    // Queued now and written when the reader next goes back to the socket: the ACKs of one burst
    // of frames leave together, each its own message with the id current at its frame.
    if (w->id) w->ack_end = w->sock->queue_binary(build_ack_frame(*w->id, ack));
  }
}

runtime::awaitable<std::string> run_webcast(std::shared_ptr<Webcast> w, std::string url,
                                            std::vector<std::string> handshake) {
  w->log("[relay] conectando em " + std::string(url_without_query(url)) + " (query oculta)");
  auto address = websocket::parse_address(url);
  if (!address) co_return "URL invalida: " + address.error();

  CapturedCookies cookies = w->env->cookies ? w->env->cookies() : CapturedCookies{};
  w->log(std::string("[relay] cookies pro handshake: sessionid=") + (cookies.sessionid ? "ok" : "FALTA") +
         ", ttwid=" + (cookies.ttwid ? "ok" : "FALTA"));
  // A value that could break out of the header is never sent (it came from a web page).
  for (auto* v : {&cookies.sessionid, &cookies.ttwid}) {
    if (*v && !cookie_value_ok(**v)) {
      w->log(std::string("[relay] cookie ") + (v == &cookies.sessionid ? "sessionid" : "ttwid") +
             " recusado: valor com bytes fora do permitido");
      v->reset();
    }
  }
  const auto cookie = webcast_cookie_header(cookies.sessionid, cookies.ttwid);
  const std::string origin = w->env->site_origin;
  RelaySocket::Decorator decorate = [origin, cookie](bws::request_type& req) {
    req.set("Origin", origin);
    req.set("Referer", origin + "/");
    req.set(beast::http::field::user_agent, kWebcastUserAgent);
    req.set("Accept", "text/html,application/json,application/protobuf");
    req.set("Accept-Encoding", "gzip, deflate, br, zstd");
    req.set("Accept-Language", "en-US,en;q=0.9");
    req.set("Cache-Control", "no-cache");
    req.set("Pragma", "no-cache");
    req.set("Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits");
    if (cookie) req.set("Cookie", *cookie);
  };

  auto ex = co_await asio::this_coro::executor;
  w->sock = std::make_unique<RelaySocket>(ex, *address, *w->env->tls);
  asio::co_spawn(ex, watch(w), asio::detached);
  bws::response_type response;
  const auto ec = co_await w->sock->connect(*address, std::move(decorate), response);
  if (!generation_current(w->gen)) {
    w->log("[relay gen#" + std::to_string(w->gen) + "] superado antes do handshake — abortando");
    co_return "";
  }
  if (ec) {
    log_connect_error(*w, ec, response);
    co_return "falha ao conectar o WebSocket do webcast: " + redact_url_queries(ec.message());
  }
  w->log("[relay] CONECTADO no webcast — enviando handshake (hb + enter_room)");

  auto queue = std::make_shared<RelayQueue>(ex);
  RelayQueueSender sender(queue);
  asio::co_spawn(ex, relay_forwarder_task(w->env, w->gen, room_id_from_url(url), queue), asio::detached);

  for (std::size_t i = 0; i < handshake.size(); ++i) {
    const auto wec = co_await w->sock->write_binary(handshake[i]);
    if (wec) co_return "falha ao enviar handshake[" + std::to_string(i) + "]: " + wec.message();
    w->log("[relay] => handshake[" + std::to_string(i) + "] enviado (" + std::to_string(handshake[i].size()) +
           " bytes)");
  }

  w->reading = true;
  w->sock->on_write_error([weak = std::weak_ptr<Webcast>(w)](const beast::error_code& e) {
    on_webcast_write_error(weak, e);
  });
  w->watch_timer.cancel();  // the first keep-alive and rate ticks now
  bool refused = false;
  std::string error = co_await read_loop(w, sender, refused);
  if (!refused)
    w->log("[relay] fim — " + std::to_string(w->total) +
           " frames recebidos no total (maior frame: " + std::to_string(w->largest) + " bytes)");
  co_return error;
}

}  // namespace

runtime::awaitable<void> webcast_relay_task(std::shared_ptr<const RelayEnv> env, std::string url,
                                            std::vector<std::string> handshake, std::uint64_t generation,
                                            std::chrono::milliseconds restart_backoff) {
  if (!generation_current(generation)) {
    env->log("[relay gen#" + std::to_string(generation) + "] start atrasado cancelado antes de conectar");
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  auto w = std::make_shared<Webcast>(env, generation, ex);
  std::string error;
  try {
    error = co_await run_webcast(w, url, handshake);
  } catch (const std::exception& e) {
    error = e.what();
  }
  w->done = true;
  w->watch_timer.cancel();
  if (w->sock) {
    w->sock->start_flush();  // the ACKs of frames already accepted still go out
    w->sock->abort();        // no Close message first
  }
  if (error.empty()) {
    env->log("[relay gen#" + std::to_string(generation) + "] encerrou");
  } else {
    env->log("[relay gen#" + std::to_string(generation) + "] encerrou com erro: " + error);
  }
  // A refused frame (the queue stalled behind an unreachable live service, or a frame over the limit)
  // would otherwise leave the live silent for good: the relay starts again, as the next generation,
  // after a pause that grows with each such restart. Whoever else moved the generation meanwhile wins.
  std::uint64_t expected = generation;
  if (!w->refused || !relay_generation().compare_exchange_strong(expected, generation + 1)) co_return;
  env->log("[relay gen#" + std::to_string(generation) + "] recomecando como geracao #" +
           std::to_string(generation + 1) + " em " + std::to_string(restart_backoff.count()) + " ms");
  asio::steady_timer pause(ex);
  pause.expires_after(restart_backoff);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!generation_current(generation + 1)) {
    env->log("[relay gen#" + std::to_string(generation + 1) + "] start atrasado cancelado antes de agendar");
    co_return;
  }
  env->log("[relay] iniciando geracao #" + std::to_string(generation + 1));
  const auto next = std::min<std::chrono::milliseconds>(restart_backoff * 2, std::chrono::seconds(10));
  asio::co_spawn(ex, webcast_relay_task(env, std::move(url), std::move(handshake), generation + 1, next),
                 asio::detached);
}

namespace {

// One thread per generation; it ends when the generation's tasks have. While frames flow it does not
// sleep between them (waking it would cost more than relaying a frame).
constexpr auto kBusySpell = std::chrono::microseconds(100);

void run_on_own_thread(asio::awaitable<void> task) {
  auto io = std::make_shared<asio::io_context>(1);
  asio::co_spawn(*io, std::move(task), asio::detached);
  std::thread([io] {
    try {
      runtime::run_spinning(*io, kBusySpell);
    } catch (...) {
    }
  }).detach();
}

runtime::awaitable<void> delayed_start(std::shared_ptr<const RelayEnv> env, std::string url,
                                       std::vector<std::string> handshake, std::uint64_t generation) {
  co_await runtime::sleep_for(env->restart_delay);
  env->log("[relay] navegador ja fechado; iniciando a reconexao propria do host");
  start_relay_generation(env, std::move(url), std::move(handshake), generation);
}

}  // namespace

void start_relay_generation(std::shared_ptr<const RelayEnv> env, std::string url,
                            std::vector<std::string> handshake, std::uint64_t generation) {
  if (!generation_current(generation)) {
    env->log("[relay gen#" + std::to_string(generation) + "] start atrasado cancelado antes de agendar");
    return;
  }
  env->log("[relay] iniciando geracao #" + std::to_string(generation));
  run_on_own_thread(webcast_relay_task(std::move(env), std::move(url), std::move(handshake), generation));
}

void start_relay_after_delay(std::shared_ptr<const RelayEnv> env, std::string url,
                             std::vector<std::string> handshake, std::uint64_t generation) {
  runtime::spawn(delayed_start(std::move(env), std::move(url), std::move(handshake), generation),
                 "relay restart");
}

}  // namespace brimo::browser
