/*
 * Carries one page call from the injected script to a host handler and brings its single answer
 * back. The script turns a "brimo:invoke" event into a posted text holding just the command and
 * its arguments; the call's id stays in the script, which puts it on the answer later.
 * handle_bridge_message reads that text, and route_page_call checks the caller's permission before
 * choosing a component handler or the application's command table. The outcome returns through a
 * Responder, and reply_text gives it the JSON shape that the script parses and dispatches as
 * "brimo:reply".
 */
#include "shell/bridge.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "core/log.hpp"

namespace brimo::shell {

namespace {

// Bench-only: with BRIMO_BENCH_ANSWERS=1 every answered call is written to standard error with the
// wall-clock time, so a benchmark can time the start from exec and tell which screen the page has
// reached without a driver inside the page.
bool noting_answers() {
  // The environment is read on the first call and the result kept, so a later change to the
  // variable has no effect.
  static const bool on = [] {
    const char* v = std::getenv("BRIMO_BENCH_ANSWERS");
    return v && std::string_view(v) == "1";
  }();
  return on;
}

// The name comes from the page, so at most 64 bytes of it reach the log line.
void note_answer(std::string_view command, bool ok) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now);
  log::line("[bench] resposta " + std::string(command.substr(0, 64)) + (ok ? " ok " : " erro ") +
            std::to_string(ns.count()));
}

}  // namespace

// The size limit is spliced into the script from kMaxBridgeMessageBytes, 16 << 20 = 16777216, so
// script and host share one number. The script compares it with a JavaScript length, which counts
// UTF-16 units, so non-ASCII text can pass here and still be over the limit in bytes;
// parse_bridge_message measures again. For a call that cannot be parsed, leading_id reads the id
// from the first characters: {"id":42,"cmd" gives 42. It stops after 15 digits, which a JavaScript
// number still holds exactly.
const std::string& bridge_script() {
  // Runs in its own world: the page cannot reach the message handler nor replace the JSON or Promise
  // functions used here. It answers only pages of the app's own origin in the top frame. Every call
  // whose id can be read gets an answer, so no promise of the page waits for good.
  static const std::string s = R"JS((function () {
  "use strict";
  if (window.top !== window.self) return;
  if (location.protocol !== "brimo:" || location.host !== "localhost") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.brimo;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse, doc = document;
  var MAX_CHARS = )JS" + std::to_string(kMaxBridgeMessageBytes) + R"JS(;
  var TOO_LARGE = "invalid bridge message: larger than " + MAX_CHARS + " bytes";
  function reply(id, body) {
    body.id = id;
    doc.dispatchEvent(new CustomEvent("brimo:reply", { detail: stringify(body) }));
  }
  // The id of a call that cannot be read, from its opening as the page writes it: {"id":<digits>.
  function leading_id(detail) {
    var head = '{"id":', i = head.length, n = 0;
    if (detail.slice(0, i) !== head) return null;
    for (; i < detail.length && i < head.length + 15; i++) {
      var c = detail.charCodeAt(i);
      if (c < 48 || c > 57) break;
      n = n * 10 + (c - 48);
    }
    return i > head.length ? n : null;
  }
  function refuse(detail, error) {
    var id = leading_id(detail);
    if (id !== null) reply(id, { ok: false, error: error });
  }
  doc.addEventListener("brimo:invoke", function (e) {
    var detail = e.detail, msg;
    if (typeof detail !== "string") return;
    if (detail.length > MAX_CHARS) { refuse(detail, TOO_LARGE); return; }
    try { msg = parse(detail); } catch (_) { refuse(detail, "invalid bridge message"); return; }
    if (!msg || typeof msg.id !== "number") { refuse(detail, "invalid bridge message"); return; }
    if (typeof msg.cmd !== "string") { reply(msg.id, { ok: false, error: "invalid bridge message: no command name" }); return; }
    var args = msg.args === undefined ? {} : msg.args;
    var text, sent;
    try { text = stringify({ cmd: msg.cmd, args: args }); } catch (_) { reply(msg.id, { ok: false, error: "invalid arguments" }); return; }
    if (text.length > MAX_CHARS) { reply(msg.id, { ok: false, error: TOO_LARGE }); return; }
    try { sent = post(text); } catch (err) { reply(msg.id, { ok: false, error: String((err && err.message) || err) }); return; }
    Promise.resolve(sent).then(function (answer) {
      var r;
      try { r = parse(answer); } catch (_) { r = { ok: false, error: "invalid answer from the host" }; }
      reply(msg.id, r);
    }, function (err) {
      reply(msg.id, { ok: false, error: String((err && err.message) || err) });
    });
  });
})();
)JS";
  // Built once and kept for the life of the program, so callers may hold the reference.
  return s;
}

// A result holding a value becomes {"ok":true,"value":...}, an error {"ok":false,"error":...}.
std::string reply_text(const CommandResult& result) {
  ordered_json r = ordered_json::object();
  if (result) {
    r["ok"] = true;
    r["value"] = *result;
  } else {
    r["ok"] = false;
    r["error"] = result.error();
  }
  // With the replace handler, invalid UTF-8 in a value is written as the replacement character;
  // the default handler would throw and the call would get no answer.
  return r.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void route_page_call(AppHandle& app, const Authority& authority, const CommandTable& table,
                     const ComponentRegistry& components, const std::shared_ptr<WebViewWindow>& window,
                     std::string command, json args, Responder respond) {
  // Exactly one answer, whichever path gives it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Copied now because the wrapper below outlives this call. It stays empty when noting is off,
  // which is also the wrapper's sign to write nothing.
  std::string noted = noting_answers() ? command : std::string();
  // Copies of this wrapper go to handlers, and all of them share the one flag through the
  // shared_ptr. The first exchange returns false and answers; a later one returns true and is
  // dropped, even from another thread. The outcome is read before r is moved away.
  Responder once = [done, respond = std::move(respond), noted = std::move(noted)](CommandResult r) {
    if (done->exchange(true)) return;
    bool ok = r.has_value();
    respond(std::move(r));
    if (!noted.empty()) note_answer(noted, ok);
  };
  // The permission check and the component handlers use the window without testing it, so a call
  // with no window has to end here.
  if (!window) {
    once(std::unexpected(refusal_text(command)));
    return;
  }
  // Stands ahead of the lookups, so components and application commands pass the same gate and a
  // refused name never learns whether a handler exists.
  if (auto refused = authority.check(command, window->label(), window->webview_label(), window->on_app_origin())) {
    once(std::unexpected(std::move(*refused)));
    return;
  }
  // Names with this prefix are looked up among the components and never fall through to the
  // command table. The handler gets args by reference, valid just until it returns, so one that
  // answers later must keep its own copy.
  if (command.starts_with("plugin:")) {
    if (const ComponentHandler* h = components.find(command)) {
      (*h)(app, window, args, once);
      return;
    }
    once(std::unexpected(not_found_text(command)));
    return;
  }
  // command and once are copied into the request because the not-found answer below still needs
  // both.
  Request req{command, std::move(args), window, once};
  if (!invoke_handler(table, app, std::move(req))) once(std::unexpected(not_found_text(command)));
}

void handle_bridge_message(AppHandle& app, const Authority& authority, const CommandTable& table,
                           const ComponentRegistry& components, const std::shared_ptr<WebViewWindow>& window,
                           std::string_view text, Responder respond) {
  auto msg = parse_bridge_message(text);
  // An unreadable message is answered directly and never enters route_page_call, so it leaves no
  // bench line either.
  if (!msg) return respond(std::unexpected(std::move(msg.error())));
  route_page_call(app, authority, table, components, window, std::move(msg->first), std::move(msg->second),
                  std::move(respond));
}

}  // namespace brimo::shell
