#include "browser/relay_forwarder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "browser/relay_frames.hpp"
#include "browser/relay_socket.hpp"

namespace brimo::browser {

namespace asio = boost::asio;
namespace bws = beast::websocket;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string relay_path(std::string_view token, const std::optional<std::string>& room_id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "/relay?token=";
  for (char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  if (room_id) out += "&roomId=" + *room_id;
  return out;
}

namespace {

enum class Why { none, superseded, timed_out, producer_ended };

// How much one gathered write takes from the queue (at least one frame, whatever its size).
constexpr std::size_t kGatherBytes = 256 * 1024;

struct Fwd {
  Fwd(std::shared_ptr<const RelayEnv> e, std::uint64_t g, std::shared_ptr<RelayQueue> q, ForwarderTimings t,
      asio::any_io_executor ex)
      : env(std::move(e)),
        gen(g),
        queue(std::move(q)),
        timings(t),
        backoff(t.first_backoff),
        watch_timer(ex),
        sleep_timer(ex) {}

  void log(const std::string& s) const { env->log("[relay->3417] " + s); }
  void report(const std::string& reason) const {
    const auto& c = *queue->counters();
    log(reason + "; pendentes=" + std::to_string(c.frames.load()) + " frames/" +
        std::to_string(c.bytes.load()) + " bytes");
  }
  bool current() const { return generation_current(gen); }
  // The deadline rule: the drain starts once the webcast side is gone.
  bool deadline_rule() {
    if (queue->producer_gone() && !drain_deadline) {
      drain_deadline = Clock::now() + timings.drain;
      return true;
    }
    return false;
  }
  bool drain_passed() const { return drain_deadline && Clock::now() >= *drain_deadline; }
  Clock::duration step_limit() const {
    Clock::duration d = timings.step_limit;
    if (drain_deadline)
      d = std::min<Clock::duration>(d, std::max<Clock::duration>(*drain_deadline - Clock::now(), {}));
    return d;
  }

  std::shared_ptr<const RelayEnv> env;
  std::uint64_t gen;
  std::shared_ptr<RelayQueue> queue;
  ForwarderTimings timings;
  std::optional<std::string> room_id;
  milliseconds backoff;
  std::optional<Clock::time_point> drain_deadline;
  // Taken from the queue and not yet written whole, oldest first: sent first on the next connection.
  // They keep counting in the queue's counters until written.
  std::vector<QueuedFrame> held;
  std::vector<std::uint64_t> ends;  // where each held frame ends among the socket's queued bytes

  std::shared_ptr<RelaySocket> sock;  // shared with the reader, which may still be finishing
  std::optional<std::string> lost;    // the line of a lost connection, set by the reader
  bool connected = false;
  std::uint64_t epoch = 0;  // counts connections, so an old reader says nothing about a new one

  // The watch that stands in for racing every step against the generation, its time limit and the
  // producer: one timer for the task instead of one per frame.
  std::optional<Clock::time_point> step_deadline;
  bool watch_producer = false;
  Why why = Why::none;
  bool done = false;
  asio::steady_timer watch_timer;
  asio::steady_timer sleep_timer;
};

void trip(Fwd& f, Why why) {
  if (f.why != Why::none) return;
  f.why = why;
  if (f.sock) f.sock->abort();
  f.queue->wake();
  f.sleep_timer.cancel();
}

runtime::awaitable<void> watch(std::shared_ptr<Fwd> f) {
  while (!f->done) {
    if (!f->current()) {
      trip(*f, Why::superseded);
    } else if (f->step_deadline && Clock::now() >= *f->step_deadline) {
      trip(*f, Why::timed_out);
    } else if (f->watch_producer && f->queue->producer_gone()) {
      trip(*f, Why::producer_ended);
    } else if (f->drain_passed()) {
      f->queue->wake();
      f->sleep_timer.cancel();
    }
    f->watch_timer.expires_after(f->timings.poll);
    co_await f->watch_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

runtime::awaitable<void> read_live(std::shared_ptr<Fwd> f, std::uint64_t epoch) {
  beast::flat_buffer buf;
  const std::shared_ptr<RelaySocket> s = f->sock;
  while (s) {
    if (f->epoch != epoch) co_return;
    const auto ec = co_await s->read(buf);
    if (f->epoch != epoch) co_return;
    buf.consume(buf.size());
    if (!ec) continue;  // text and binary messages of the service are not ours to read
    if (ec == bws::error::closed) {
      f->lost = "server encerrou; reconectando";
    } else if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
               ec == asio::ssl::error::stream_truncated) {
      f->lost = "conexao encerrada; reconectando";
    } else {
      f->lost = "leitura falhou; reconectando";
    }
    f->queue->wake();
    co_return;
  }
}

enum class Wait { elapsed, cancelled, drain_timeout };

runtime::awaitable<Wait> forwarder_wait(std::shared_ptr<Fwd> f) {
  const auto wake = Clock::now() + f->backoff;
  while (true) {
    if (!f->current()) co_return Wait::cancelled;
    f->deadline_rule();
    if (f->drain_passed()) co_return Wait::drain_timeout;
    const auto now = Clock::now();
    if (now >= wake) break;
    Clock::duration slice = std::min<Clock::duration>(wake - now, f->timings.poll);
    if (f->drain_deadline) slice = std::min<Clock::duration>(slice, *f->drain_deadline - now);
    f->sleep_timer.expires_after(slice);
    co_await f->sleep_timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  f->backoff = std::min(f->backoff * 2, f->timings.max_backoff);
  co_return Wait::elapsed;
}

// Waits with the step's two reasons; false when the task is to end.
runtime::awaitable<bool> wait_or_end(std::shared_ptr<Fwd> f, const char* cancelled, const char* drain) {
  const auto w = co_await forwarder_wait(f);
  if (w == Wait::cancelled) {
    f->report(cancelled);
    co_return false;
  }
  if (w == Wait::drain_timeout) {
    f->report(drain);
    co_return false;
  }
  co_return true;
}

enum class Next { connected, retry, end };

runtime::awaitable<Next> connect_step(std::shared_ptr<Fwd> f) {
  if (!f->current()) {
    f->report("cancelado por uma nova geracao");
    co_return Next::end;
  }
  if (f->deadline_rule() && f->queue->counters()->frames.load() > 0) {
    const auto& c = *f->queue->counters();
    f->log("produtor encerrou; drenando " + std::to_string(c.frames.load()) + " frames/" +
           std::to_string(c.bytes.load()) + " bytes");
  }
  if (f->drain_passed()) {
    f->report("timeout da drenagem; encerrando sem descartar silenciosamente");
    co_return Next::end;
  }
  if (f->held.empty() && f->queue->producer_gone() && f->queue->empty()) co_return Next::end;

  const std::optional<std::string> token = f->env->access_token ? f->env->access_token() : std::nullopt;
  if (!token) {
    f->log("aguardando autenticacao para reconectar");
    const bool go_on = co_await wait_or_end(f, "cancelado durante espera por autenticacao",
                                            "timeout da drenagem sem autenticacao");
    co_return go_on ? Next::retry : Next::end;
  }
  const auto url = f->env->live_ws_url(relay_path(*token, f->room_id));
  std::expected<websocket::Address, std::string> address = std::unexpected(std::string());
  if (url) address = websocket::parse_address(*url);
  if (!url || !address) {
    f->log("configuracao do servidor invalida; nova tentativa agendada");
    const bool go_on = co_await wait_or_end(f, "cancelado com configuracao invalida",
                                            "timeout da drenagem com configuracao invalida");
    co_return go_on ? Next::retry : Next::end;
  }

  auto ex = co_await asio::this_coro::executor;
  ++f->epoch;
  f->lost.reset();
  f->sock = std::make_shared<RelaySocket>(ex, *address, *f->env->tls);
  f->why = Why::none;
  f->watch_producer = !f->queue->producer_gone();
  f->step_deadline = Clock::now() + f->step_limit();
  bws::response_type response;
  const auto ec = co_await f->sock->connect(
      *address, [](bws::request_type& req) { req.erase(beast::http::field::user_agent); }, response);
  f->step_deadline.reset();
  f->watch_producer = false;
  const Why why = std::exchange(f->why, Why::none);
  if (why == Why::superseded || (!ec && !f->current())) {
    f->sock.reset();
    f->report("cancelado enquanto conectava");
    co_return Next::end;
  }
  if (why == Why::producer_ended) {
    f->sock.reset();
    f->drain_deadline = Clock::now() + f->timings.drain;
    co_return Next::retry;
  }
  if (why == Why::timed_out || ec) {
    f->sock.reset();
    f->log(why == Why::timed_out ? "conexao expirou; nova tentativa agendada"
                                 : "conexao falhou; nova tentativa agendada");
    const char* cancelled = why == Why::timed_out ? "cancelado depois de timeout de conexao"
                                                  : "cancelado depois de falha de conexao";
    const bool go_on = co_await wait_or_end(f, cancelled, "timeout da drenagem sem conexao");
    co_return go_on ? Next::retry : Next::end;
  }
  f->log("conectado ao server local");
  co_return Next::connected;
}

// The connected cycle; true to reconnect after the back-off, false when the task ends.
runtime::awaitable<bool> connected_cycle(std::shared_ptr<Fwd> f) {
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, read_live(f, f->epoch), asio::detached);
  while (true) {
    if (!f->current()) {
      f->report("cancelado com socket conectado");
      co_return false;
    }
    f->deadline_rule();
    if (f->drain_passed()) {
      f->report("timeout da drenagem com socket conectado");
      co_return false;
    }
    if (!f->held.empty()) {
      // Every held frame goes out in one gathered write, each its own message. A frame is done once
      // the socket has taken its last byte; the rest stay in hand, in order. A write is never
      // abandoned half-way and started again on the same socket: that would corrupt the stream or
      // send a frame twice.
      f->ends.clear();
      for (const auto& q : f->held) f->ends.push_back(f->sock->queue_binary(q.bytes()));
      f->step_deadline = Clock::now() + f->step_limit();
      const auto ec = co_await f->sock->flush();
      f->step_deadline.reset();
      const std::uint64_t written = f->sock->written();
      std::size_t done = 0;
      while (done < f->held.size() && f->ends[done] <= written) ++done;
      f->held.erase(f->held.begin(), f->held.begin() + static_cast<std::ptrdiff_t>(done));
      const Why why = std::exchange(f->why, Why::none);
      if (why == Why::superseded) {
        f->report("cancelado durante envio");
        co_return false;
      }
      if (why == Why::timed_out) {
        f->log("envio expirou; frame preservado para reconexao");
        co_return true;
      }
      if (ec) {
        f->log("envio falhou; frame preservado para reconexao");
        co_return true;
      }
      continue;
    }
    // Whatever has queued up while the last write was under way leaves in one write. Waiting for
    // more would only add latency: a burst fills the queue while a write is in flight anyway.
    std::size_t batch_bytes = 0;
    while (batch_bytes < kGatherBytes) {
      auto next = f->queue->try_pop();
      if (!next) break;
      batch_bytes += next->bytes().size();
      f->held.push_back(std::move(*next));
    }
    if (!f->held.empty()) continue;
    if (f->queue->producer_gone()) co_return false;  // everything delivered
    if (f->lost) {
      f->log(*f->lost);
      co_return true;
    }
    f->queue->wakeup().expires_at(Clock::time_point::max());
    co_await f->queue->wakeup().async_wait(asio::as_tuple(asio::use_awaitable));
    f->why = Why::none;  // a trip while idle only woke us; the checks above decide
  }
}

runtime::awaitable<void> forward(std::shared_ptr<Fwd> f) {
  while (true) {
    const Next n = co_await connect_step(f);
    if (n == Next::end) co_return;
    if (n == Next::retry) continue;
    const auto since = Clock::now();
    const bool again = co_await connected_cycle(f);
    if (!again) co_return;
    if (Clock::now() - since >= f->timings.stable) f->backoff = f->timings.first_backoff;
    const bool go_on =
        co_await wait_or_end(f, "cancelado antes de reconectar", "timeout da drenagem antes de reconectar");
    ++f->epoch;
    f->sock->abort();
    f->sock.reset();
    if (!go_on) co_return;
  }
}

}  // namespace

runtime::awaitable<void> relay_forwarder_task(std::shared_ptr<const RelayEnv> env, std::uint64_t generation,
                                              std::optional<std::string> room_id,
                                              std::shared_ptr<RelayQueue> queue, ForwarderTimings timings) {
  auto ex = co_await asio::this_coro::executor;
  auto f = std::make_shared<Fwd>(env, generation, queue, timings, ex);
  f->room_id = std::move(room_id);
  asio::co_spawn(ex, watch(f), asio::detached);
  try {
    co_await forward(f);
  } catch (const std::exception& e) {
    f->report(std::string("erro interno: ") + e.what());
  }
  f->done = true;
  f->watch_timer.cancel();
  ++f->epoch;
  if (f->sock) f->sock->abort();
  f->held.clear();
  queue->close_consumer();
}

}  // namespace brimo::browser
