// g++ 12 reports asio's coroutine frame allocator as mismatched new/delete (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "session/session.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/test_hooks.hpp"
#include "session/secret_store.hpp"
#include "session/session_internal.hpp"
#include "core/text.hpp"
#include "core/ui_message.hpp"
#include "session/server_config.hpp"

namespace brimo {

// ---- user record and answers ----

ordered_json UserInfo::to_json() const {
  ordered_json j = ordered_json::object();
  j["id"] = id;
  j["email"] = email;
  j["name"] = name ? ordered_json(*name) : ordered_json(nullptr);
  return j;
}

std::optional<UserInfo> UserInfo::from_json(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("id");
  auto email = v.find("email");
  if (id == v.end() || !id->is_string() || email == v.end() || !email->is_string()) return std::nullopt;
  UserInfo u{id->get<std::string>(), email->get<std::string>(), std::nullopt};
  if (auto name = v.find("name"); name != v.end()) {
    if (name->is_string()) u.name = name->get<std::string>();
    else if (!name->is_null()) return std::nullopt;
  }
  return u;
}

namespace {

std::expected<json, std::string> parse_object(std::string_view body) {
  json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return std::unexpected(std::string("the answer is not JSON"));
  if (!j.is_object()) return std::unexpected(std::string("the answer is not a JSON object"));
  return j;
}

std::expected<std::string, std::string> string_member(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::unexpected(std::string("the answer has no text \"") + key + "\"");
  return it->get<std::string>();
}

}  // namespace

std::expected<LoginResp, std::string> parse_login_resp(std::string_view body) {
  auto j = parse_object(body);
  if (!j) return std::unexpected(j.error());
  auto user = j->find("user");
  auto u = user == j->end() ? std::nullopt : UserInfo::from_json(*user);
  if (!u) return std::unexpected(std::string("the answer has no valid \"user\""));
  auto at = string_member(*j, "accessToken");
  if (!at) return std::unexpected(at.error());
  auto rt = string_member(*j, "refreshToken");
  if (!rt) return std::unexpected(rt.error());
  return LoginResp{std::move(*u), std::move(*at), std::move(*rt)};
}

std::expected<RefreshResp, std::string> parse_refresh_resp(std::string_view body) {
  auto j = parse_object(body);
  if (!j) return std::unexpected(j.error());
  auto at = string_member(*j, "accessToken");
  if (!at) return std::unexpected(at.error());
  auto rt = string_member(*j, "refreshToken");
  if (!rt) return std::unexpected(rt.error());
  return RefreshResp{std::move(*at), std::move(*rt)};
}

std::expected<UserInfo, std::string> parse_me_resp(std::string_view body) {
  auto j = parse_object(body);
  if (!j) return std::unexpected(j.error());
  auto user = j->find("user");
  auto u = user == j->end() ? std::nullopt : UserInfo::from_json(*user);
  if (!u) return std::unexpected(std::string("the answer has no valid \"user\""));
  return std::move(*u);
}

// ---- session check ----

std::expected<std::pair<std::string, std::string>, std::string> require_session(const AuthState& state) {
  {
    std::lock_guard lock(state.mutex);
    if (state.session) return std::make_pair(state.session->access_token, state.session->user.id);
  }
  return std::unexpected(ui_message_text("rust.auth.required", "Your session has expired. Sign in again."));
}

// ---- client ----

http::HttpRequest AuthClient::request(std::string method, std::string_view path) const {
  http::HttpRequest r;
  r.method = std::move(method);
  r.url = origin + std::string(path);
  r.user_agent = "BrimoDesktop/1.0";
  r.timeout = timeout;
  r.connect_timeout = timeout;
  r.max_bytes = 1u << 20;
  return r;
}

std::expected<AuthClient, std::string> auth_http_client() {
  // Passwords and tokens go only to an https origin, or to this device.
  auto origin = checked_site_api_origin();
  if (!origin) return std::unexpected(origin.error());
  // Built once; never destroyed, since tasks of the runtime may still use it while the process exits.
  // Its connections are not kept: a sign-in or refresh the service dropped is reported, never resent.
  static const auto* shared = new auto(http::Client::create({.keep_connections = false}));
  if (!*shared) return std::unexpected(shared->error());
  AuthClient client;
  client.origin = std::move(*origin);
  client.http = **shared;
  return client;
}

std::optional<std::uint64_t> retry_after_seconds(const http::Headers& headers) {
  const std::string* raw = nullptr;
  for (const auto& [k, v] : headers)
    if (text::to_lower_ascii(k) == "retry-after") {
      raw = &v;
      break;
    }
  if (!raw) return std::nullopt;
  for (unsigned char c : *raw)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  std::string_view s = *raw;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string map_login_failure(long status, std::optional<std::uint64_t> seconds, std::string_view body) {
  std::string error_text;
  json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    auto e = j.find("error");
    if (e != j.end() && e->is_string()) error_text = e->get<std::string>();
  }
  std::string cause = "login rejected with HTTP " + http::status_text(status) + " (" + error_text + ")";
  if (status == 401 || error_text == "invalid_credentials")
    return ui_error("rust.auth.invalidCredentials", "Invalid email or password.", json::object(), cause);
  if (status == 403 || error_text == "account_suspended")
    return ui_error("rust.auth.accountSuspended", "This account has been suspended. Contact support.", json::object(),
                    cause);
  if (status == 429 || error_text == "rate_limited") {
    if (seconds) {
      json params = json::object();
      params["seconds"] = *seconds;
      return ui_error("rust.auth.tooManyAttemptsWait", "Too many sign-in attempts. Try again in {seconds}s.", params,
                      cause);
    }
    return ui_error("rust.auth.tooManyAttempts", "Too many sign-in attempts. Wait a moment and try again.",
                    json::object(), cause);
  }
  if (status >= 500 && status <= 599)
    return ui_error("rust.auth.serviceError", "The Brimo sign-in service is unavailable. Try again in a few minutes.",
                    json::object(), cause);
  json params = json::object();
  params["status"] = status;
  return ui_error("rust.auth.loginRejected", "Could not sign in (error {status}).", params, cause);
}

// ---- the saved refresh token ----
//
// The session file is loaded once per process and kept; a missing, unreadable or non-object file
// counts as empty and is replaced whole at the next save, atomically, readable by the user alone.
// When the desktop's Secret Service is reachable the token lives there instead, and a token still
// in the file moves there at the next save. A token in the file is always the newest one: a save to
// the Secret Service removes it from the file.
// A sign-out that cannot reach the Secret Service (locked, or no session bus) leaves a mark in the
// file: until the keyring's token is gone no load reads it, and the next load that reaches the keyring
// removes it, so a signed-out session never comes back once the keyring is unlocked again.

namespace session_internal {

std::mutex& saved_token_mutex() {
  static std::mutex m;
  return m;
}

namespace {
constexpr const char* kKey = "refresh_token";
// Set while the Secret Service may still hold a token that a sign-out could not remove.
constexpr const char* kStaleKeyringKey = "stale_keyring_token";

std::map<std::filesystem::path, json>& loaded() {
  static std::map<std::filesystem::path, json> m;
  return m;
}

std::expected<std::filesystem::path, std::string> file_path(shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / session_store::kFileName;
}

json& open_file(const std::filesystem::path& path) {
  auto& m = loaded();
  if (auto it = m.find(path); it != m.end()) return it->second;
  json data = json::object();
  if (auto text = fs::read_file(path, 1u << 20)) {
    json parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) data = std::move(parsed);
  }
  return m[path] = std::move(data);
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const json& data) {
  std::error_code ec;
  auto dir = path.parent_path();
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("could not create " + dir.string() + ": " + ec.message());
  // The folder holding a credential is the user's alone.
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected("could not restrict " + dir.string());
  return fs::write_atomic(path, data.dump(2, ' ', false, json::error_handler_t::replace), fs::WriteOptions{.mode = 0600});
}

std::string scope_of(const std::filesystem::path& path) { return path.parent_path().string(); }
}  // namespace

std::expected<std::optional<std::string>, std::string> load_locked(shell::AppHandle& app) {
  auto path = file_path(app);
  if (!path) return std::unexpected(path.error());
  json& data = open_file(*path);
  if (auto it = data.find(kKey); it != data.end()) {
    if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
    return std::optional<std::string>{};
  }
  if (!secret_store::available()) return std::optional<std::string>{};
  if (data.contains(kStaleKeyringKey)) {
    // The keyring's token belongs to a session that was signed out: finish removing it, never use it.
    if (secret_store::clear(kKey, scope_of(*path))) {
      json next = data;
      next.erase(kStaleKeyringKey);
      if (write_file(*path, next)) data = std::move(next);
    }
    return std::optional<std::string>{};
  }
  return secret_store::load(kKey, scope_of(*path));
}

std::expected<void, std::string> save_locked(shell::AppHandle& app, std::string_view token) {
  auto path = file_path(app);
  if (!path) return std::unexpected(path.error());
  json& data = open_file(*path);
  if (secret_store::available()) {
    // The store replaces whatever token the keyring held, a signed-out one too.
    auto stored = secret_store::store(kKey, scope_of(*path), "Brimo Showboard session", token);
    if (stored) {
      if (!data.contains(kKey) && !data.contains(kStaleKeyringKey)) return {};
      json next = data;
      next.erase(kKey);
      next.erase(kStaleKeyringKey);
      auto w = write_file(*path, next);
      if (!w) return w;
      data = std::move(next);
      return {};
    }
    log::line("[auth] cofre de segredos indisponivel, sessao salva no arquivo: " + stored.error());
  }
  json next = data;
  next[kKey] = std::string(token);
  auto w = write_file(*path, next);
  if (!w) return w;
  data = std::move(next);
  return {};
}

void clear_locked(shell::AppHandle& app) {
  auto path = file_path(app);
  if (!path) return;
  json& data = open_file(*path);
  const bool keyring_cleared = secret_store::available() && secret_store::clear(kKey, scope_of(*path));
  data.erase(kKey);
  if (keyring_cleared) data.erase(kStaleKeyringKey);
  else data[kStaleKeyringKey] = true;
  (void)write_file(*path, data);
}

}  // namespace session_internal

std::expected<std::optional<std::string>, std::string> session_store::load(shell::AppHandle& app) {
  std::lock_guard lock(session_internal::saved_token_mutex());
  return session_internal::load_locked(app);
}

std::expected<void, std::string> save_refresh_token(shell::AppHandle& app, std::string_view token) {
  std::lock_guard lock(session_internal::saved_token_mutex());
  return session_internal::save_locked(app, token);
}

void clear_saved_refresh_token(shell::AppHandle& app) {
  std::lock_guard lock(session_internal::saved_token_mutex());
  session_internal::clear_locked(app);
}

// ---- periodic refresh ----

runtime::awaitable<void> refresh_session_once(shell::AppHandle& app) {
  auto state = app.states().get<AuthState>();
  if (!state) co_return;
  std::string sent;
  {
    std::lock_guard lock(state->mutex);
    if (!state->session) co_return;
    sent = state->session->refresh_token;
  }
  auto client = auth_http_client();
  if (!client) co_return;
  auto req = client->request("POST", "/api/auth/refresh");
  req.headers = {{"Content-Type", "application/json"}};
  json body = json::object();
  body["refreshToken"] = sent;
  req.body = body.dump();
  auto res = co_await client->send(std::move(req));

  long status = res ? res->status : res.error().status;
  if (status == 0) {
    // No answer at all: the network, not the service, failed. The session stays; the next cycle retries.
    log::line("[auth] renovacao da sessao sem resposta, nova tentativa no proximo ciclo: " + res.error().message);
    co_return;
  }
  if (status < 200 || status > 299) {
    bool ended = false;
    {
      std::lock_guard lock(state->mutex);
      // Only the session whose token was refused ends; a newer sign-in stays.
      if (state->session && state->session->refresh_token == sent) {
        state->session.reset();
        ended = true;
      }
    }
    if (!ended) co_return;
    auto clear = [&app, sent] {
      std::lock_guard lock(session_internal::saved_token_mutex());
      auto saved = session_internal::load_locked(app);
      if (saved && *saved && **saved != sent) return;  // a newer session's token
      session_internal::clear_locked(app);
    };
    co_await runtime::blocking(std::move(clear));
    app.emit("auth-expired", nullptr);
    co_return;
  }
  if (!res) co_return;  // the body could not be read
  auto fresh = parse_refresh_resp(res->body);
  if (!fresh) co_return;
  {
    std::lock_guard lock(state->mutex);
    if (!state->session || state->session->refresh_token != sent) co_return;  // signed out or replaced meanwhile
    state->session->access_token = fresh->access_token;
    state->session->refresh_token = fresh->refresh_token;
  }
  auto save = [&app, state, token = fresh->refresh_token] {
    std::lock_guard lock(session_internal::saved_token_mutex());
    {
      // A sign-out (or a new sign-in) since the swap wins over this write.
      std::lock_guard s(state->mutex);
      if (!state->session || state->session->refresh_token != token) return;
    }
    (void)session_internal::save_locked(app, token);
  };
  co_await runtime::blocking(std::move(save));
}

runtime::awaitable<void> session_refresh_loop(shell::AppHandle& app, std::chrono::steady_clock::duration interval) {
  for (;;) {
    co_await runtime::sleep_for(interval);
    co_await refresh_session_once(app);
  }
}

std::chrono::steady_clock::duration session_refresh_interval() {
  std::chrono::steady_clock::duration interval = std::chrono::seconds(720);
#if BRIMO_TEST_HOOKS
  // Test runs of the whole app shorten the wait through BRIMO_TEST_SESSION_REFRESH_MS.
  if (const char* ms = std::getenv("BRIMO_TEST_SESSION_REFRESH_MS")) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(ms, ms + std::strlen(ms), v);
    if (ec == std::errc() && *end == 0 && v >= 100) interval = std::chrono::milliseconds(v);
  }
#endif
  return interval;
}

runtime::awaitable<void> session_refresh_loop(shell::AppHandle& app) {
  co_await session_refresh_loop(app, session_refresh_interval());
}

}  // namespace brimo
