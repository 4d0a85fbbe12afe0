#include "actions/actions_commands.hpp"

// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <charconv>
#include <mutex>

#include "shell/command_helpers.hpp"
#include "actions/gif_commands.hpp"
#include "actions/commands.hpp"
#include "store/app_store.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "actions/rcon.hpp"
#include "live/live_client.hpp"
#include "session/session.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "actions/profile_images.hpp"
#include "session/server_config.hpp"
#include "actions/webhook_auth.hpp"

namespace brimo {

namespace {

std::mutex g_hook_mutex;
actions_detail::PressFn g_press;
actions_detail::GifFn g_gif;

actions_detail::PressFn press_fn() {
  std::lock_guard lock(g_hook_mutex);
  if (g_press) return g_press;
  return [](KeyPress p, std::chrono::steady_clock::time_point first_at) {
    return simulate_key_press(std::move(p), first_at);
  };
}

// Waits longer than any real pause would ask for are cut to this; the timer's range is finite.
constexpr std::uint64_t kMaxWaitMs = 1000ull * 60 * 60 * 24 * 365;
// A press after a pause is handed to its thread this much before it is due, so that opening the
// display and looking its keys up happen within the pause instead of after it.
constexpr auto kPressSetupLead = std::chrono::milliseconds(10);

}  // namespace

namespace actions_detail {
runtime::ThreadGroup& press_threads() {
  // Never destroyed: a press may still run while the process exits.
  static auto* group = new runtime::ThreadGroup({kPressThreads, kWaitingPresses, std::chrono::seconds(30)});
  return *group;
}
void set_press(PressFn fn) {
  std::lock_guard lock(g_hook_mutex);
  g_press = std::move(fn);
}
void set_gif(GifFn fn) {
  std::lock_guard lock(g_hook_mutex);
  g_gif = std::move(fn);
}
}  // namespace actions_detail

std::optional<GifEffectConfig> parse_gif_effect(const json& member) {
  if (!member.is_object()) return std::nullopt;
  auto file = member.find("fileId");
  if (file == member.end() || !file->is_string()) return std::nullopt;
  GifEffectConfig g;
  g.file_id = text::trim_unicode(file->get<std::string>());
  if (g.file_id.empty()) return std::nullopt;
  if (auto d = member.find("durationMs"); d != member.end())
    if (auto n = json_unsigned(*d)) g.duration_ms = std::clamp<std::uint64_t>(*n, 100, 300000);
  if (auto m = member.find("playMode"); m != member.end() && m->is_string()) g.each_press = *m == "eachPress";
  if (auto s = member.find("sourceSlot"); s != member.end())
    if (auto n = json_unsigned(*s)) g.source_slot = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(*n, 1, 6));
  return g;
}

std::string console_safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == ';') continue;
    // C1 controls (U+0080..U+009F) and the line and paragraph separators (U+2028, U+2029)
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(name[i + 2]) == 0xA8 || static_cast<unsigned char>(name[i + 2]) == 0xA9)) {
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

runtime::awaitable<std::expected<std::string, std::string>> run_key_press_action(std::string keys, const json& action,
                                                                                 std::string access_token,
                                                                                 shell::AppHandle& app) {
  auto parsed = parse_key_press_text(keys);
  if (!parsed)
    co_return std::unexpected(
        ensure_ui_message(parsed.error(), "rust.action.keypressFailed", "Could not run the keyboard action."));
  KeyPress press = std::move(*parsed);

  std::optional<GifEffectConfig> gif;
  std::optional<std::string> function_id;
  if (action.is_object()) {
    if (auto g = action.find("gifEffect"); g != action.end()) gif = parse_gif_effect(*g);
    if (auto k = action.find("keyPulse"); k != action.end() && k->is_object())
      if (auto f = k->find("functionId"); f != k->end() && f->is_string() && !text::trim_unicode(f->get<std::string>()).empty())
        function_id = f->get<std::string>();
  }

  auto start = std::chrono::steady_clock::now();
  if (gif && !gif->each_press) spawn_gif_effect(access_token, gif->file_id, gif->duration_ms, gif->source_slot);

  auto press_once = press_fn();
  std::chrono::steady_clock::time_point first_at{};  // when the next press is due; the first one at once
  for (std::uint32_t i = 0; i < press.repeat; ++i) {
    if (gif && gif->each_press) {
      // counted to when the press is due, which may be a moment after this request goes out
      auto elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::max(std::chrono::steady_clock::now(), first_at) - start)
                                                    .count());
      std::uint64_t left = elapsed >= gif->duration_ms ? 0 : gif->duration_ms - elapsed;
      spawn_gif_effect(access_token, gif->file_id, std::max<std::uint64_t>(left, 100), gif->source_slot);
    }
    if (function_id) {
      json pulse = json::object();
      pulse["count"] = press.repeat;
      pulse["functionId"] = *function_id;
      pulse["index"] = i;
      try {
        app.emit("keypress-pulse", pulse);
      } catch (...) {
        // a page that cannot be told about the press does not stop it
      }
    }
    // Each job gets its own copy of the press. The job and its awaitable are built in statements of
    // their own: g++ 12 destroys some temporaries of a co_await full-expression twice.
    auto job = [copy = press, press_once, first_at]() { return press_once(copy, first_at); };
    std::optional<std::expected<std::chrono::steady_clock::time_point, std::string>> outcome;
    std::string task_error;
    try {
      auto pending = runtime::run_on(actions_detail::press_threads(), std::move(job));
      outcome = co_await std::move(pending);
      if (!outcome) task_error = "too many key presses are waiting";
    } catch (const std::exception& e) {
      task_error = e.what();
    }
    if (!outcome)
      co_return std::unexpected(ui_error("rust.action.keypressTaskFailed", "Could not start the keyboard action.",
                                         json::object(), task_error));
    std::expected<std::chrono::steady_clock::time_point, std::string> pressed = std::move(*outcome);
    // No key event could be injected: the action did not happen and must not be reported as done.
    if (!pressed)
      co_return std::unexpected(ui_error("rust.action.keypressFailed", "Could not run the keyboard action.",
                                         json::object(), pressed.error()));
    if (i + 1 < press.repeat && press.pause_ms > 0) {
      // The pause counts from the end of the press, not from when this task heard of it.
      first_at = *pressed + std::chrono::milliseconds(std::min(press.pause_ms, kMaxWaitMs));
      auto wait = first_at - kPressSetupLead - std::chrono::steady_clock::now();
      if (wait > std::chrono::steady_clock::duration::zero()) co_await runtime::sleep_for(wait);
    }
  }
  co_return "keypress OK: " + keys;
}

runtime::awaitable<std::expected<std::string, std::string>> run_rcon_action(std::string target, std::string user,
                                                                            const json& rcon_config) {
  std::string_view command = target;
  while (command.starts_with("rcon:")) command.remove_prefix(5);
  RconConfig config = rcon_config_from(rcon_config);
  std::string text = replace_all(std::string(command), "{steamid}", config.steam_id);
  text = replace_all(std::move(text), "{nickname}", console_safe_name(user));
  auto port = rcon_port(config.port);
  if (!port) co_return std::unexpected(port.error());
  auto pending = rcon_command(config.host, *port, config.password, std::move(text));
  co_return co_await std::move(pending);
}

namespace {

// GIF requests run detached; a hung live service must not pile them up, so only this many may wait.
constexpr int kMaxPendingGifEffects = 16;
std::atomic<int> g_pending_gif_effects{0};

runtime::awaitable<void> gif_effect_task(std::string access_token, std::string file_id, std::uint64_t duration_ms,
                                         std::uint8_t source_slot) {
  struct Release {
    ~Release() { g_pending_gif_effects.fetch_sub(1); }
  } release;
  auto pending = request_gif_effect(std::move(access_token), std::move(file_id), duration_ms, source_slot);
  auto r = co_await std::move(pending);
  if (!r) log::line("[gif] effect failed: " + r.error());
}

}  // namespace

void spawn_gif_effect(std::string access_token, std::string file_id, std::uint64_t duration_ms,
                      std::uint8_t source_slot) {
  actions_detail::GifFn hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_gif;
  }
  if (hook) {
    hook(std::move(access_token), std::move(file_id), duration_ms, source_slot);
    return;
  }
  if (g_pending_gif_effects.fetch_add(1) >= kMaxPendingGifEffects) {
    g_pending_gif_effects.fetch_sub(1);
    log::line("[gif] effect failed: too many GIF effect requests are waiting");
    return;
  }
  runtime::spawn(gif_effect_task(std::move(access_token), std::move(file_id), duration_ms, source_slot), "gif-effect");
}

// ---- shared action HTTP client, Roblox and webhook actions ----

namespace {

constexpr std::chrono::seconds kActionRequestTimeout{8};

}  // namespace

std::expected<std::shared_ptr<http::Client>, std::string> action_http_client() {
  // Built once; a failed build is kept and answered to every later use. Never destroyed: tasks of the
  // runtime may still use it while the process exits.
  static const auto* client = [] {
    http::Client::Options options;
    options.idle_timeout = std::chrono::seconds(90);
    return new std::expected<std::shared_ptr<http::Client>, std::string>(http::Client::create(options));
  }();
  if (!*client)
    return std::unexpected(ui_error("rust.action.httpClientFailed", "Could not prepare the action request.",
                                    json::object(), client->error()));
  return **client;
}

namespace {

struct SentStatus {
  long status = 0;
};

// Sends the POST and answers the status of the response head as soon as it is in: the peer has taken
// the action then, however slow or large the body it sends after.
runtime::awaitable<std::expected<SentStatus, http::HttpError>> post(http::Client& client, std::string url,
                                                                     http::Headers headers, std::string body) {
  http::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.timeout = kActionRequestTimeout;
  req.connect_timeout = kActionRequestTimeout;
  req.head_only = true;
  auto pending = client.send(std::move(req));
  auto r = co_await std::move(pending);
  if (!r) co_return std::unexpected(r.error());
  co_return SentStatus{r->status};
}

}  // namespace

std::optional<std::uint64_t> parse_roblox_quantity_text(std::string_view raw) {
  std::string t = text::trim_unicode(raw);
  std::string_view s = t;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t parse_roblox_quantity(std::optional<std::string_view> part) {
  if (!part) return 1;
  auto v = parse_roblox_quantity_text(*part);
  if (!v) return 1;
  return std::clamp<std::uint64_t>(*v, 1, 1000000);
}

runtime::awaitable<std::expected<std::string, std::string>> run_roblox_action(std::string target, std::string user,
                                                                              const json& roblox_config,
                                                                              std::shared_ptr<AuthState> auth) {
  std::string_view rest = std::string_view(target).substr(7);
  std::size_t colon = rest.find(':');
  std::string type = text::trim_unicode(rest.substr(0, colon));
  std::optional<std::string_view> quantity_part;
  if (colon != std::string_view::npos) quantity_part = rest.substr(colon + 1);
  if (type.empty())
    co_return std::unexpected(ui_message_text("rust.action.robloxTypeMissing", "This Roblox action is missing its type."));
  std::uint64_t quantity = parse_roblox_quantity(quantity_part);

  std::string code;
  if (roblox_config.is_object())
    if (auto c = roblox_config.find("code"); c != roblox_config.end() && c->is_string())
      code = text::trim_unicode(c->get<std::string>());
  if (code.empty())
    co_return std::unexpected(
        ui_message_text("rust.action.robloxNoSession", "Open the Roblox game first to start a session."));
  for (char ch : code)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')))
      co_return std::unexpected(ui_message_text("rust.action.robloxBadSession", "The Roblox session code is invalid."));

  auto session = live::session_token(auth);
  if (!session) co_return std::unexpected(session.error());
  auto address = live_api_url("/roblox/session/" + code + "/event");
  if (!address) co_return std::unexpected(address.error());
  auto client = action_http_client();
  if (!client) co_return std::unexpected(client.error());

  json body = json::object();
  body["quantity"] = quantity;
  body["type"] = type;
  body["username"] = user;
  http::Headers headers;
  headers.emplace_back("Authorization", "Bearer " + *session);
  headers.emplace_back("Content-Type", "application/json");
  auto pending = post(**client, *address, std::move(headers), body.dump());
  auto sent = co_await std::move(pending);
  if (!sent)
    co_return std::unexpected(ui_error("rust.action.robloxSendFailed", "Could not send the action to the Roblox game.",
                                       json::object(), sent.error().message));
  if (sent->status < 200 || sent->status > 299) {
    json params = json::object();
    params["status"] = sent->status;
    co_return std::unexpected(ui_message_text("rust.action.robloxSendRejected",
                                              "The Roblox game rejected the action (HTTP {status}).", params));
  }
  co_return "roblox " + type + " x" + std::to_string(quantity) + " \xE2\x80\x94 status " + http::status_text(sent->status);
}

runtime::awaitable<std::expected<std::string, std::string>> run_webhook_action(std::string target, std::string user,
                                                                               const json& action,
                                                                               const json& rcon_config,
                                                                               const json& action_payload,
                                                                               std::optional<std::string> picture_url,
                                                                               std::optional<std::string> game) {
  auto resolved = resolve_steamid_placeholder(std::move(target), rcon_config);
  if (!resolved) co_return std::unexpected(resolved.error());
  auto parsed = url::parse_web_url(*resolved);
  if (!parsed)
    co_return std::unexpected(
        ui_error("rust.action.invalidUrl", "This action has an invalid target URL.", json::object(), parsed.error()));
  const url::WebUrl& u = *parsed;

  std::optional<std::string> explicit_version;
  if (auto a = action.find("auth"); a != action.end() && a->is_string()) explicit_version = a->get<std::string>();
  const SigningProfile* profile = choose_signing_profile(u, explicit_version, game);

  FormFields fields;
  if (profile) {
    std::string signed_user = signing_user_name(user);
    // The target signed is the one sent: the request goes to u.serialized(), whose path and query are these.
    auto signing = sign_webhook(*profile, request_target(u), signed_user);
    if (!signing)
      co_return std::unexpected(ui_error("rust.action.signingFailed", "Could not securely sign this action.",
                                         json::object(), signing.error()));
    fields.emplace_back("username", signed_user);
    for (auto& f : *signing) fields.push_back(std::move(f));
  } else {
    fields.emplace_back("username", user);
  }
  for (auto& f : game_text_style_params(action, game, u)) fields.push_back(std::move(f));

  auto avatar_pending = resolve_profile_image(action_payload, u, std::move(picture_url));
  auto avatar = co_await std::move(avatar_pending);
  if (!avatar) {
    log::line("[profile-image] skipped: " + avatar.error());
  } else if (*avatar) {
    fields.emplace_back((*avatar)->field, std::move((*avatar)->base64));
  }

  auto client = action_http_client();
  if (!client) co_return std::unexpected(client.error());
  http::Headers headers;
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  auto pending = post(**client, u.serialized(), std::move(headers), form_urlencode(fields));
  auto sent = co_await std::move(pending);
  if (!sent)
    co_return std::unexpected(ui_error("rust.action.webhookFailed", "Could not send the action to the game.",
                                       json::object(), sent.error().message));
  long status = sent->status;
  if (status >= 200 && status <= 299) co_return "webhook OK \xE2\x80\x94 status " + http::status_text(status);
  if (status == 401 && profile)
    co_return std::unexpected(ui_message_text(
        "rust.action.signatureRejected",
        "The game mod rejected the action signature. Update both the mod and Brimo Games."));
  if (status == 503)
    co_return std::unexpected(ui_message_text("rust.action.gameInitializing",
                                              "The game integration is still starting. Wait a moment and try again."));
  json params = json::object();
  params["status"] = status;
  co_return std::unexpected(
      ui_message_text("rust.action.webhookRejected", "The game rejected the action (HTTP {status}).", params));
}

namespace commands {

namespace {

awaitable<CommandResult> execute_action(Call& c) {
  auto session = live::session_token(c.state<AuthState>());
  if (!session) co_return std::unexpected(session.error());
  json action = c.value("action");
  std::optional<std::string> target;
  if (auto v = action.find("value"); v != action.end() && v->is_string()) {
    target = v->get<std::string>();
  } else if (auto u = action.find("url"); u != action.end() && u->is_string()) {
    target = u->get<std::string>();
  }
  if (!target)
    co_return std::unexpected(
        ui_message_text("rust.action.valueRequired", "This action is missing its target value."));
  std::string user = c.opt_str("username").value_or("viewer");
  json rcon_config = c.value("rconConfig");

  std::expected<std::string, std::string> result;
  if (target->starts_with("keypress:")) {
    std::string keys = target->substr(9);
    auto pending = run_key_press_action(std::move(keys), action, *session, c.app());
    result = co_await std::move(pending);
  } else if (target->starts_with("rcon:")) {
    auto pending = run_rcon_action(*target, user, rcon_config);
    result = co_await std::move(pending);
  } else if (target->starts_with("roblox:")) {
    auto pending = run_roblox_action(*target, user, c.value("robloxConfig"), c.state<AuthState>());
    result = co_await std::move(pending);
  } else {
    std::optional<std::string> game;
    if (auto store = c.state<AppStore>()) game = active_profile_game(*store);
    auto pending = run_webhook_action(*target, user, action, rcon_config, c.value("actionPayload"),
                                      c.opt_str("profilePictureUrl"), std::move(game));
    result = co_await std::move(pending);
  }
  if (!result)
    co_return std::unexpected(
        ensure_ui_message(result.error(), "rust.action.executeFailed", "Could not execute this action."));
  co_return ordered_json(*result);
}

awaitable<CommandResult> rcon_first_player_id(Call& c) {
  auto run = [&]() -> awaitable<std::expected<std::string, std::string>> {
    auto session = live::session_token(c.state<AuthState>());
    if (!session) co_return std::unexpected(session.error());
    RconConfig config = rcon_config_from(c.value("rconConfig"));
    auto port = rcon_port(config.port);
    if (!port) co_return std::unexpected(port.error());
    auto pending = rcon_command(config.host, *port, config.password, "ListPlayers");
    auto reply = co_await std::move(pending);
    if (!reply) co_return std::unexpected(reply.error());
    auto id = first_player_id(*reply);
    if (!id)
      co_return std::unexpected(ui_message_text("rust.rcon.noPlayers",
                                                "No players are connected to the server. Join the game and try again."));
    co_return *id;
  };
  auto result = co_await run();
  if (!result)
    co_return std::unexpected(ensure_ui_message(result.error(), "rust.rcon.playerLookupFailed",
                                                "Could not identify a connected player through RCON."));
  co_return ordered_json(*result);
}

}  // namespace

void register_actions_commands(CommandTable& t) {
  using namespace shell::param;
  using shell::ArgType;
  using shell::members_at_most;
  using shell::text_bound::kName;
  using shell::text_bound::kTarget;
  // The target is a key-press text, an RCON command, a Roblox action or a webhook address.
  const shell::Param action =
      page("action", ArgType::Object, false, members_at_most({{"value", kTarget}, {"url", kTarget}}));
  const shell::Param rcon_config =
      page("rconConfig", ArgType::Any, true,
           members_at_most({{"host", kName}, {"password", kName}, {"steamId", kName}}));
  t.add_async("execute_action",
              {app(), auth(), action, opt_str("username", kName), rcon_config,
               page("robloxConfig", ArgType::Any, true, members_at_most({{"code", kName}})),
               opt_str("profilePictureUrl", kTarget), opt_any("actionPayload")},
              execute_action);
  t.add_async("rcon_first_player_id", {auth(), rcon_config}, rcon_first_player_id);
}

}  // namespace commands
}  // namespace brimo
