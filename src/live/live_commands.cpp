// Commands of the live link: the watch of a broadcast, its status and presence, the functions the
// live service evaluates, and the overlay widgets and command table it drives.
// g++ 12 reports asio's coroutine frame allocator as mismatched new/delete (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <array>

#include "browser/capture_window.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "live/commands.hpp"
#include "live/live_client.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"

namespace brimo::commands {

namespace {

using live::Codes;
using live::LiveRequest;

// True when the name, without its blanks, is empty or only "@" characters.
bool username_missing(std::string_view name) {
  // Advances by the decoded length `n`, so a multi-byte character is judged whole. " @ " runs to
  // the end and counts as missing, "@ana" stops at the first "a", and an empty name never enters
  // the loop.
  for (std::size_t i = 0; i < name.size();) {
    // An ill-formed byte reads as U+FFFD, never as a blank.
    auto [c, n] = text::decode_utf8_at(name, i);
    if (!text::is_white_space(c) && c != U'@') return false;
    i += n;
  }
  return true;
}

// An absent game id becomes an explicit JSON null, so the "gameId" key is present in the body
// either way.
json game_id_or_null(const Call& c) {
  auto g = c.opt_str("gameId");
  return g ? json(*g) : json(nullptr);
}

CommandResult as_answer(const json& v) { return ordered_json(v); }

// Carries the number for the {status} placeholder in the message texts.
json status_params(long status) {
  json p;
  p["status"] = status;
  return p;
}

// The size must match the entries: one entry too many does not compile, while one too few leaves
// an empty view at the end that an empty action would match.
constexpr std::array<std::string_view, 11> kWidgetControlActions = {
    "win-increment",         "win-decrement",          "top-gift-reset",
    "top-combo-reset",       "gift-battle-reset",      "coin-podium-reset",
    "gift-challenge-reset",  "team-elimination-next",  "team-elimination-reset",
    "team-elimination-eliminate", "persistent-top-gifter-reset",
};

// Passes the service's JSON on unchanged. The codes are filled by position: failure, no answer,
// rejected, cause prefix, invalid. The first two are alike, so a client that could not be built
// and a silent service show the same message and differ only in the cause.
awaitable<CommandResult> live_status(Call& c) {
  live::FrameCodes codes{
      {"rust.live.statusUnavailable", "Could not retrieve the live status."},
      {"rust.live.statusUnavailable", "Could not retrieve the live status."},
      {"rust.live.statusRejected", "The live service returned HTTP {status} while checking the status."},
      "live status returned HTTP ",
      {"rust.live.invalidStatusResponse", "The live service returned an invalid status response."}};
  // The empty braces leave `body` unset, so the request goes out with neither a body nor a
  // Content-Type header.
  LiveRequest req{"GET", "/api/live/status", {}};
  auto r = co_await live::live_json_request(c.state<AuthState>(), std::move(req), codes);
  if (!r) co_return std::unexpected(r.error());
  co_return as_answer(*r);
}

// Reduces the answer to a bare boolean: `{"active":true}` gives true. A missing field or another
// type, such as `{"active":1}`, is an error even after a 2xx status, so an unclear answer is not
// taken for "not live".
CommandResult presence_answer(const json& r) {
  if (r.is_object()) {
    auto active = r.find("active");
    if (active != r.end() && active->is_boolean()) return ordered_json(active->get<bool>());
  }
  return std::unexpected(ui_error("rust.live.invalidStatusResponse",
                                  "The live service returned an invalid status response.", json::object(),
                                  "live presence response did not include a boolean active field"));
}

// Uses the same message codes as live_status; the cause prefix is what tells the two apart when
// the service refuses. The parsed answer still has to pass presence_answer.
awaitable<CommandResult> live_presence(Call& c) {
  json body;
  body["gameId"] = game_id_or_null(c);
  live::FrameCodes codes{
      {"rust.live.statusUnavailable", "Could not retrieve the live status."},
      {"rust.live.statusUnavailable", "Could not retrieve the live status."},
      {"rust.live.statusRejected", "The live service returned HTTP {status} while checking the status."},
      "live presence returned HTTP ",
      {"rust.live.invalidStatusResponse", "The live service returned an invalid status response."}};
  LiveRequest req{"POST", "/api/live/presence", body.dump()};
  auto r = co_await live::live_json_request(c.state<AuthState>(), std::move(req), codes);
  if (!r) co_return std::unexpected(r.error());
  co_return presence_answer(*r);
}

// Checks the session and the name first, so a refused call leaves a running capture alone. After
// that it raises the generation and takes one of two routes: the capture window for the
// "navegador" provider, or a connect request to the live service for any other value or none. Both
// answer null on success.
awaitable<CommandResult> connect_live(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  const std::string username = c.str("username");
  if (username_missing(username))
    co_return std::unexpected(ui_message_text("rust.live.usernameRequired", "Enter a TikTok username."));
  // Must come before the capture window opens: an increment ends the captures begun before it, so
  // a later one would end the capture just started. It is not taken back if the connection then
  // fails.
  live::capture_generation().fetch_add(1);

  const auto provider = c.opt_str("provider");
  // The match is exact, and this branch returns in every case, so the connect request below is
  // never sent for this provider.
  if (provider && *provider == "navegador") {
    // The capture browser sends the connect notice itself; it is the only one for this provider.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    auto opened = co_await browser::open_capture_window(c.app(), username, "cap-" + std::to_string(ms),
                                                        c.opt_str("gameId"));
    if (!opened)
      co_return std::unexpected(ensure_ui_message(opened.error(), "rust.live.captureFailed",
                                                  "Could not open the TikTok capture window."));
    co_return ordered_json(nullptr);
  }

  json body;
  body["gameId"] = game_id_or_null(c);
  // Sent as given: username_missing only tests the name, and blanks or a leading "@" are not
  // removed here.
  body["username"] = username;
  LiveRequest req{"POST", "/api/live/connect", body.dump()};
  // `failed` covers a client or address that could not be made, `unavailable` a request that got
  // no status back.
  const Codes failed{"rust.live.connectFailed", "Could not connect to the live service."};
  const Codes unavailable{"rust.live.serverUnavailable", "The Brimo live service is unavailable."};
  auto answer = co_await live::send_live_request(*token, std::move(req), failed, unavailable);
  if (!answer) co_return std::unexpected(answer.error());
  // Success rests on the status alone; the body is not looked at, so one that broke off does no
  // harm here.
  if (answer->ok()) co_return ordered_json(nullptr);
  // Stands as the reason unless the body was read in full, is a JSON object and holds "error" as a
  // string.
  std::string reason = "remote response did not include an error string";
  if (!answer->body_error) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is_object()
    // refuses; an HTML error page therefore keeps the default reason. A 409 with
    // `{"error":"busy"}` gives the cause "HTTP 409; remote error: busy".
    json parsed = json::parse(answer->body, nullptr, false);
    if (parsed.is_object()) {
      auto e = parsed.find("error");
      if (e != parsed.end() && e->is_string()) reason = e->get<std::string>();
    }
  }
  co_return std::unexpected(ui_error("rust.live.connectionRejected", "The live service rejected the connection.",
                                     json::object(),
                                     "HTTP " + std::to_string(answer->status) + "; remote error: " + reason));
}

// Asks the capture window to close, without waiting for it.
void close_capture_window(shell::AppHandle& app) { browser::request_capture_close(app); }

// Builds the bodiless disconnect POST without sending it. Only the address can fail, so an error
// returned here means that nothing has gone out.
std::expected<http::HttpRequest, std::string> disconnect_request(const std::string& token) {
  auto url = live_api_url("/api/live/disconnect");
  if (!url)
    return std::unexpected(
        ensure_ui_message(url.error(), "rust.live.disconnectFailed", "Could not disconnect from the live service."));
  http::HttpRequest req;
  req.method = "POST";
  req.url = *url;
  req.timeout = live::kLiveRequestTimeout;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  return req;
}

// Ends the local side first, then tells the service. Only a missing session, client or address is
// reported; once the request is handed over the answer is null, whether the service accepts,
// refuses or stays silent.
awaitable<CommandResult> disconnect_live(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  // Raised before the steps that can fail for want of a client or an address, so captures end here
  // even when the service cannot be told.
  live::capture_generation().fetch_add(1);
  close_capture_window(c.app());
  auto client = live::live_http_client();
  if (!client)
    co_return std::unexpected(
        ensure_ui_message(client.error(), "rust.live.disconnectFailed", "Could not disconnect from the live service."));
  auto req = disconnect_request(*token);
  // By now the generation is raised and the window asked to close, so this error concerns only the
  // notice to the service.
  if (!req) co_return std::unexpected(req.error());
  // Best effort: once handed to the client, whatever comes back is dropped unread.
  auto outcome = co_await (*client)->send(std::move(*req));
  (void)outcome;
  co_return ordered_json(nullptr);
}

// Forwards the caller's "functions" value without looking into it and returns the service's parsed
// answer whole. Unlike the widget commands, it needs a body that parses: a 2xx with an empty one
// is reported as an invalid response.
awaitable<CommandResult> set_live_functions(Call& c) {
  json body;
  body["functions"] = c.value("functions");
  live::FrameCodes codes{
      {"rust.live.functionSyncFailed", "Could not synchronize the active functions."},
      {"rust.live.functionSyncFailed", "Could not synchronize the active functions."},
      {"rust.live.functionSyncRejected", "The live service returned HTTP {status} while synchronizing functions."},
      "function synchronization returned HTTP ",
      {"rust.live.invalidFunctionSyncResponse",
       "The live service returned an invalid function synchronization response."}};
  LiveRequest req{"POST", "/api/live/functions", body.dump()};
  auto r = co_await live::live_json_request(c.state<AuthState>(), std::move(req), codes);
  if (!r) co_return std::unexpected(r.error());
  co_return as_answer(*r);
}

// One POST whose answer body is not read: the status decides.
awaitable<std::expected<long, std::string>> post_for_status(Call& c, LiveRequest req, Codes failed) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  // `failed` is given twice, so a local failure and a missing answer share one message. A body
  // that broke off is not reported, because only the status is used.
  auto answer = co_await live::send_live_request(*token, std::move(req), failed, failed);
  if (!answer) co_return std::unexpected(answer.error());
  // Refusals come back as values too: a 500 is a success of this function, and the caller must
  // check the range itself.
  co_return answer->status;
}

// Accepts only the actions listed in kWidgetControlActions and answers null when the service
// returns a 2xx status.
awaitable<CommandResult> control_widget(Call& c) {
  const std::string action = c.str("action");
  // The comparison is exact, case included. An unlisted action stops here, before the session is
  // looked up or a request is made.
  if (std::find(kWidgetControlActions.begin(), kWidgetControlActions.end(), action) == kWidgetControlActions.end())
    co_return std::unexpected(ui_message_text("rust.live.invalidWidgetControl", "The widget control is invalid."));
  json body;
  body["action"] = action;
  LiveRequest req{"POST", "/api/widgets/control", body.dump()};
  const Codes failed{"rust.live.widgetControlFailed", "Could not update the widget."};
  auto status = co_await post_for_status(c, std::move(req), failed);
  if (!status) co_return std::unexpected(status.error());
  if (*status >= 200 && *status <= 299) co_return ordered_json(nullptr);
  co_return std::unexpected(ui_error("rust.live.widgetControlRejected",
                                     "The live service returned HTTP {status} while updating the widget.",
                                     status_params(*status), "widget control returned HTTP " + std::to_string(*status)));
}

// Nothing means accepted, and a text is the error to return: 204 gives nothing, while 302 gives a
// message with status 302. `is_widget` selects the wording only.
std::optional<std::string> check_config_update_status(long status, bool is_widget) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (is_widget)
    return ui_error("rust.live.widgetConfigRejected",
                    "The live service returned HTTP {status} while updating the widget configuration.",
                    status_params(status), "widget configuration update returned HTTP " + std::to_string(status));
  return ui_error("rust.live.tableConfigRejected",
                  "The live service returned HTTP {status} while updating the table configuration.",
                  status_params(status), "table configuration update returned HTTP " + std::to_string(status));
}

// Shared by the table and widget commands. `is_widget` picks the messages and the path together
// and is passed on to the status check, so the three always agree.
awaitable<CommandResult> update_config(Call& c, bool is_widget) {
  const Codes failed = is_widget ? Codes{"rust.live.widgetConfigFailed", "Could not update the widget configuration."}
                                 : Codes{"rust.live.tableConfigFailed", "Could not update the table configuration."};
  // The config value is itself the whole body, not placed under a key as set_live_functions does
  // with its value.
  LiveRequest req{"POST", is_widget ? "/api/widgets/config" : "/api/table/config", c.value("config").dump()};
  auto status = co_await post_for_status(c, std::move(req), failed);
  if (!status) co_return std::unexpected(status.error());
  if (auto err = check_config_update_status(*status, is_widget)) co_return std::unexpected(*err);
  co_return ordered_json(nullptr);
}

std::optional<std::string> check_widget_test_status(long status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // Must be tested before the general message below, which would otherwise take 409 as well. This
  // text needs no status number, since the code already names the reason.
  if (status == 409)
    return ui_message_text("rust.live.widgetTestWhileLive", "Widget tests are disabled while a live stream is connected.");
  return ui_error("rust.live.widgetTestFailed", "Could not test the widget.", status_params(status),
                  "widget test returned HTTP " + std::to_string(status));
}

// The target travels in the query and the POST has no body. A refusal is worded by
// check_widget_test_status, while a request that got no answer uses `failed` directly.
awaitable<CommandResult> test_widgets(Call& c) {
  // Encoded so that a "&" or "#" inside the target stays part of its value instead of starting
  // another parameter or a fragment.
  const std::string path = "/api/widgets/test?target=" + url::percent_encode(c.str("target"));
  LiveRequest req{"POST", path, {}};
  const Codes failed{"rust.live.widgetTestFailed", "Could not test the widget."};
  auto status = co_await post_for_status(c, std::move(req), failed);
  if (!status) co_return std::unexpected(status.error());
  if (auto err = check_widget_test_status(*status)) co_return std::unexpected(*err);
  co_return ordered_json(nullptr);
}

}  // namespace

// Ties each command name to its handler and the parameters it takes. The names a handler reads
// through str, opt_str or value are all declared here, so a parameter renamed or added in a
// handler must be changed in this table too.
void register_live_commands(CommandTable& t) {
  using namespace shell::param;
  using shell::text_bound::kName;
  t.add_async("connect_live",
              {app(), auth(), str("username", kName), opt_str("provider", kName), opt_str("gameId", kName)},
              connect_live);
  t.add_async("control_widget", {auth(), str("action")}, control_widget);
  t.add_async("disconnect_live", {app(), auth()}, disconnect_live);
  t.add_async("live_presence", {auth(), opt_str("gameId")}, live_presence);
  t.add_async("live_status", {auth()}, live_status);
  t.add_async("set_live_functions", {auth(), any("functions")}, set_live_functions);
  t.add_async("test_widgets", {auth(), str("target")}, test_widgets);
  // The lambda fixes the flag, which leaves a handler that takes only the call. It captures
  // nothing, so the coroutine does not depend on the lambda object staying alive while it is
  // suspended.
  t.add_async("update_table_config", {auth(), any("config")},
              [](Call& c) -> awaitable<CommandResult> { co_return co_await update_config(c, false); });
  t.add_async("update_widget_config", {auth(), any("config")},
              [](Call& c) -> awaitable<CommandResult> { co_return co_await update_config(c, true); });
}

}  // namespace brimo::commands
