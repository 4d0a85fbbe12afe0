#include "shell/bridge.hpp"

#include <atomic>

namespace brimo::shell {

const std::string& bridge_script() {
  // Runs in its own world: the page cannot reach the message handler nor replace the JSON or Promise
  // functions used here. It answers only pages of the app's own origin in the top frame.
  static const std::string s = R"JS((function () {
  "use strict";
  if (window.top !== window.self) return;
  if (location.protocol !== "brimo:" || location.host !== "localhost") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.brimo;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse, doc = document;
  function reply(id, body) {
    body.id = id;
    doc.dispatchEvent(new CustomEvent("brimo:reply", { detail: stringify(body) }));
  }
  doc.addEventListener("brimo:invoke", function (e) {
    var msg;
    try { msg = parse(e.detail); } catch (_) { return; }
    if (!msg || typeof msg.id !== "number" || typeof msg.cmd !== "string") return;
    var args = msg.args === undefined ? {} : msg.args;
    var text;
    try { text = stringify({ cmd: msg.cmd, args: args }); } catch (_) { reply(msg.id, { ok: false, error: "invalid arguments" }); return; }
    Promise.resolve(post(text)).then(function (answer) {
      var r;
      try { r = parse(answer); } catch (_) { r = { ok: false, error: "invalid answer from the host" }; }
      reply(msg.id, r);
    }, function (err) {
      reply(msg.id, { ok: false, error: String((err && err.message) || err) });
    });
  });
})();
)JS";
  return s;
}

std::expected<std::pair<std::string, json>, std::string> parse_bridge_message(std::string_view text) {
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected(std::string("invalid bridge message"));
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("invalid bridge message: no command name"));
  json args = json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = *a;
  return std::pair{cmd->get<std::string>(), std::move(args)};
}

std::string reply_text(const CommandResult& result) {
  ordered_json r = ordered_json::object();
  if (result) {
    r["ok"] = true;
    r["value"] = *result;
  } else {
    r["ok"] = false;
    r["error"] = result.error();
  }
  return r.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void route_page_call(AppHandle& app, const Authority& authority, const CommandTable& table,
                     const ComponentRegistry& components, const std::shared_ptr<WebViewWindow>& window,
                     std::string command, json args, Responder respond) {
  // Exactly one answer, whichever path gives it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  Responder once = [done, respond = std::move(respond)](CommandResult r) {
    if (done->exchange(true)) return;
    respond(std::move(r));
  };
  if (!window) {
    once(std::unexpected(refusal_text(command)));
    return;
  }
  if (auto refused = authority.check(command, window->label(), window->webview_label(), window->on_app_origin())) {
    once(std::unexpected(std::move(*refused)));
    return;
  }
  if (command.starts_with("plugin:")) {
    if (const ComponentHandler* h = components.find(command)) {
      (*h)(app, window, args, once);
      return;
    }
    once(std::unexpected(not_found_text(command)));
    return;
  }
  Request req{command, std::move(args), window, once};
  if (!invoke_handler(table, app, std::move(req))) once(std::unexpected(not_found_text(command)));
}

}  // namespace brimo::shell
