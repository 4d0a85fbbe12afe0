/*
 * Keeps an event stream open while a user is signed in and turns its JSON messages into
 * application events. An endless loop checks the session, builds the address, connects, reads
 * until the stream ends, then pauses and starts again. A second coroutine polls the session beside
 * the reader and drops the connection when the user changes; the two share a heap-held flag that
 * says the connection has ended. Live events also go to the relay channel when it has subscribers.
 */
#include "live/ws_listener.hpp"

#include <optional>
#include <string>

#include "session/session.hpp"
#include "core/websocket.hpp"
#include "live/game_relay.hpp"
#include "session/server_config.hpp"

namespace brimo {

namespace asio = boost::asio;

namespace {

struct SignedIn {
  std::string token;
  std::string user_id;
};

// Looks the session up afresh on each call, so watch_session can compare the present user with the
// one it started with.
std::optional<SignedIn> signed_in(shell::AppHandle& app) {
  auto auth = app.states().get<AuthState>();
  if (!auth) return std::nullopt;
  auto s = require_session(*auth);
  if (!s) return std::nullopt;
  return SignedIn{std::move(s->first), std::move(s->second)};
}

// An exception that escaped from here would end the listener loop, so whatever emit throws is
// swallowed.
void emit_online(shell::AppHandle& app, bool online) {
  json payload;
  payload["online"] = online;
  try {
    app.emit("live-server", payload);
  } catch (...) {
  }
}

// Works as an allow-list: for a kind without an entry the result is null, and
// dispatch_live_message then drops the message.
const char* page_event_of(const std::string& kind) {
  if (kind == "event") return "live-event";
  if (kind == "panel") return "live-panel";
  if (kind == "status") return "live-status";
  if (kind == "action-fire") return "live-action-fire";
  if (kind == "client-count") return "live-client-count";
  if (kind == "recentEvents") return "live-recent-events";
  return nullptr;
}

// Closes the stream once its user signed out or another user signed in, so the next connection uses
// the session then held. Ends when the connection has ended.
runtime::awaitable<void> watch_session(shell::AppHandle& app, std::shared_ptr<websocket::Client> client,
                                       std::shared_ptr<bool> ended, std::string user_id,
                                       std::chrono::milliseconds period) {
  while (!*ended) {
    co_await runtime::sleep_for(period);
    // The connection may have ended during the sleep, so the flag is tested again before the
    // session is looked at.
    if (*ended) break;
    auto now = signed_in(app);
    // Only the user id is compared: a new token for the same user leaves the connection open.
    if (!now || now->user_id != user_id) {
      client->drop();
      break;
    }
  }
}

runtime::awaitable<void> listen(shell::AppHandle& app) {
  const auto timings = live_listener_timings();
  for (;;) {
    auto who = signed_in(app);
    if (!who) {
      co_await runtime::sleep_for(timings.retry);
      continue;
    }
    // The address carries the token: it is handed to the connection and never written anywhere.
    auto url = live_ws_url("/events?token=" + who->token);
    if (!url) {
      emit_online(app, false);
      co_await runtime::sleep_for(timings.retry);
      continue;
    }
    websocket::ClientOptions options;
    options.connect_timeout = timings.connect_timeout;
    options.idle_timeout = timings.idle_timeout;
    auto client = co_await websocket::Client::connect(*url, options);
    if (!client) {
      emit_online(app, false);
      co_await runtime::sleep_for(timings.retry);
      continue;
    }
    emit_online(app, true);
    // Held by shared_ptr because the detached watcher may still be asleep when this pass of the
    // loop is over, and it reads the flag on waking.
    auto ended = std::make_shared<bool>(false);
    asio::co_spawn(co_await asio::this_coro::executor,
                   watch_session(app, *client, ended, who->user_id, timings.session_check), asio::detached);
    for (;;) {
      auto m = co_await (*client)->read();
      if (!m) break;
      if (!m->text) continue;
      // With exceptions turned off, bad JSON gives a discarded value, so one broken message is
      // skipped and the connection stays up.
      json value = json::parse(m->payload, nullptr, false);
      if (value.is_discarded()) continue;
      dispatch_live_message(app, value);
    }
    *ended = true;
    (*client)->drop();
    emit_online(app, false);
    co_await runtime::sleep_for(timings.retry);
  }
}

}  // namespace

LiveListenerTimings live_listener_timings() {
  LiveListenerTimings t;
  if (auto v = read_env("BRIMO_LIVE_STREAM_IDLE_MS")) {
    try {
      auto ms = std::stol(*v);
      // Zero, a negative number or text that stol rejects leaves the default of 20000 ms in place;
      // "500" gives 500 ms.
      if (ms > 0) t.idle_timeout = std::chrono::milliseconds(ms);
    } catch (...) {
    }
  }
  return t;
}

void dispatch_live_message(shell::AppHandle& app, const json& message) {
  if (!message.is_object()) return;
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return;
  const char* event = page_event_of(kind->get<std::string>());
  if (!event) return;
  auto d = message.find("data");
  const json& data = d == message.end() ? json() : *d;
  try {
    app.emit(event, data);
  } catch (...) {
  }
  // Comparing as string_view compares the text; two const char pointers would compare addresses.
  if (std::string_view(event) != "live-event") return;
  auto relay = app.states().get<GameRelayState>();
  // Nothing is serialised for the relay while no game listens.
  if (!relay || relay->channel->subscriber_count() == 0) return;
  if (!data.is_object()) return;
  auto inner = data.find("event");
  if (inner == data.end()) return;
  try {
    relay->channel->send(inner->dump());
  } catch (...) {
  }
}

runtime::awaitable<void> live_events_listener(shell::AppHandle& app) {
  // One strand: the reader and the session watch touch the same socket.
  co_await asio::co_spawn(asio::make_strand(runtime::io()), listen(app), asio::use_awaitable);
}

}  // namespace brimo
