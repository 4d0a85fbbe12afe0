// g++ 12 reports asio's coroutine frame allocator as mismatched new/delete (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gio/gio.h>

#include "shell/command_helpers.hpp"
#include "session/commands.hpp"
#include "core/log.hpp"
#include "session/session.hpp"
#include "session/session_internal.hpp"
#include "session/server_config.hpp"

namespace brimo::commands {

namespace {

// The key and fallback text that auth_boot passes for each error it returns; a plain signed-out
// answer is null instead.
constexpr const char* kRestoreFailed = "rust.auth.sessionRestoreFailed";
constexpr const char* kRestoreFallback = "Could not restore your saved session.";

std::string refresh_body(const std::string& token) {
  json body = json::object();
  body["refreshToken"] = token;
  return body.dump();
}

// Sends the credentials, checks transport, status and body in that order, then stores the refresh
// token and the session together. A failure at any of these steps leaves the session in memory as
// it was.
awaitable<CommandResult> auth_login(Call& c) {
  shell::AppHandle& app = c.app();
  auto state = c.state<AuthState>();
  const std::string email = c.str("email");
  const std::string password = c.str("password");

  auto client = auth_http_client();
  if (!client) co_return std::unexpected(ensure_ui_message(client.error(), "rust.auth.loginFailed", "Could not sign in to Brimo."));
  auto req = client->request("POST", "/api/auth/login");
  req.headers = {{"Content-Type", "application/json"}};
  json body = json::object();
  body["email"] = email;
  body["password"] = password;
  // The replace handler writes bytes that are not valid UTF-8 as U+FFFD; with the default handler
  // dump would throw on such an email or password.
  req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  auto res = co_await client->send(std::move(req));

  // An error that comes before any status leaves nothing to judge by. One that comes after a
  // status goes on, so that a refused login with an unreadable body is still reported by its
  // status.
  if (!res && !res.error().after_status())
    co_return std::unexpected(ui_error("rust.auth.networkFailed", "Could not reach the Brimo sign-in service.",
                                       json::object(), res.error().message));
  const long status = res ? res->status : res.error().status;
  if (status < 200 || status > 299) {
    // A body that could not be read counts as empty.
    std::string text = res ? res->body : std::string();
    auto seconds = retry_after_seconds(res ? res->headers : res.error().headers);
    co_return std::unexpected(map_login_failure(status, seconds, text));
  }
  if (!res)
    co_return std::unexpected(ui_error("rust.auth.invalidResponse", "The sign-in service returned an invalid response.",
                                       json::object(), res.error().message));
  auto login = parse_login_resp(res->body);
  if (!login)
    co_return std::unexpected(ui_error("rust.auth.invalidResponse", "The sign-in service returned an invalid response.",
                                       json::object(), login.error()));

  // The token is saved and the session put in one step, so a crossing refresh or sign-out sees both or neither.
  auto save_and_sign_in = [&app, state, session = Session{login->access_token, login->refresh_token, login->user}]() {
    // Lock order is the saved token's mutex first, then state->mutex, as in auth_logout; taking
    // them the other way round in one place could deadlock.
    std::lock_guard lock(session_internal::saved_token_mutex());
    auto saved = session_internal::save_locked(app, session.refresh_token);
    // A failed save returns before the session is assigned, so memory does not hold a sign-in that
    // the disk lacks.
    if (!saved) return saved;
    std::lock_guard s(state->mutex);
    state->session = session;
    return saved;
  };
  auto saved = co_await runtime::blocking(std::move(save_and_sign_in));
  if (!saved)
    co_return std::unexpected(ensure_ui_message(saved.error(), "rust.auth.sessionSaveFailed",
                                                "You signed in, but the session could not be saved on this device."));
  co_return login->user.to_json();
}

// Restores the session in three steps: the saved refresh token is read, exchanged for a fresh
// pair, and the new access token then fetches the user. Null means nobody is signed in; an error
// means the restore itself failed.
awaitable<CommandResult> auth_boot(Call& c) {
  shell::AppHandle& app = c.app();
  auto state = c.state<AuthState>();
  auto load = [&app] { return session_store::load(app); };
  auto saved = co_await runtime::blocking(std::move(load));
  if (!saved) co_return std::unexpected(ui_error(kRestoreFailed, kRestoreFallback, json::object(), saved.error()));
  if (!*saved) co_return ordered_json(nullptr);
  const std::string token = **saved;

  auto client = auth_http_client();
  if (!client) co_return std::unexpected(ensure_ui_message(client.error(), kRestoreFailed, kRestoreFallback));

  auto req = client->request("POST", "/api/auth/refresh");
  req.headers = {{"Content-Type", "application/json"}};
  req.body = refresh_body(token);
  auto res = co_await client->send(std::move(req));
  // Without a status the saved token is left in place, so a later start can try it again.
  if (!res && !res.error().after_status())
    co_return std::unexpected(ui_error(kRestoreFailed, kRestoreFallback, json::object(), res.error().message));
  long status = res ? res->status : res.error().status;
  auto clear = [&app] { clear_saved_refresh_token(app); };
  // An answer with another status ends the saved session: the token is cleared and the page gets
  // null, not an error.
  if (status < 200 || status > 299) {
    co_await runtime::blocking(clear);
    co_return ordered_json(nullptr);
  }
  if (!res) co_return std::unexpected(ui_error(kRestoreFailed, kRestoreFallback, json::object(), res.error().message));
  auto fresh = parse_refresh_resp(res->body);
  if (!fresh) co_return std::unexpected(ui_error(kRestoreFailed, kRestoreFallback, json::object(), fresh.error()));

  // The new refresh token is saved before the user is fetched. If a step below fails with an
  // error, the next start then finds this token and not the one already exchanged.
  auto save = [&app, t = fresh->refresh_token] { return save_refresh_token(app, t); };
  auto stored = co_await runtime::blocking(std::move(save));
  if (!stored) co_return std::unexpected(ensure_ui_message(stored.error(), kRestoreFailed, kRestoreFallback));

  auto me = client->request("GET", "/api/auth/me");
  me.headers = {{"Authorization", "Bearer " + fresh->access_token}};
  auto me_res = co_await client->send(std::move(me));
  if (!me_res && !me_res.error().after_status())
    co_return std::unexpected(ui_error(kRestoreFailed, kRestoreFallback, json::object(), me_res.error().message));
  status = me_res ? me_res->status : me_res.error().status;
  if (status < 200 || status > 299) {
    co_await runtime::blocking(clear);
    co_return ordered_json(nullptr);
  }
  if (!me_res)
    co_return std::unexpected(ui_error(kRestoreFailed, kRestoreFallback, json::object(), me_res.error().message));
  auto user = parse_me_resp(me_res->body);
  if (!user) co_return std::unexpected(ui_error(kRestoreFailed, kRestoreFallback, json::object(), user.error()));
  {
    // The session is set only once the user is known, so auth_me cannot find a half-restored one.
    // No co_await happens under the lock.
    std::lock_guard lock(state->mutex);
    state->session = Session{fresh->access_token, fresh->refresh_token, *user};
  }
  co_return user->to_json();
}

// Answers from memory without a request. The user is copied under the lock and turned into JSON
// after its release.
awaitable<CommandResult> auth_me(Call& c) {
  auto state = c.state<AuthState>();
  std::optional<UserInfo> user;
  {
    std::lock_guard lock(state->mutex);
    if (state->session) user = state->session->user;
  }
  if (!user) co_return ordered_json(nullptr);
  co_return user->to_json();
}

// Signing out locally does not depend on the server: the request is sent only when a session is in
// memory, its result is dropped, and the local clearing runs either way.
awaitable<CommandResult> auth_logout(Call& c) {
  shell::AppHandle& app = c.app();
  auto state = c.state<AuthState>();
  std::optional<std::string> token;
  {
    std::lock_guard lock(state->mutex);
    if (state->session) token = state->session->refresh_token;
  }
  if (token) {
    if (auto client = auth_http_client()) {
      auto req = client->request("POST", "/api/auth/logout");
      req.headers = {{"Content-Type", "application/json"}};
      req.body = refresh_body(*token);
      // The answer is not used, so 64 KiB (64 << 10 = 65536 bytes) is all it may take.
      req.max_bytes = 64u << 10;
      (void)co_await client->send(std::move(req));
    }
  }
  auto sign_out = [&app, state] {
    std::lock_guard lock(session_internal::saved_token_mutex());
    {
      // The inner scope releases state->mutex before clear_locked runs, while the outer lock keeps
      // a login from saving its token between the two steps.
      std::lock_guard s(state->mutex);
      state->session.reset();
    }
    session_internal::clear_locked(app);
  };
  co_await runtime::blocking(std::move(sign_out));
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> auth_open_register(Call&) {
  // The address goes to the desktop's handler as one argument; no shell parses it.
  auto open = [uri = site_api_origin()]() -> std::expected<void, std::string> {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      // The message is copied before g_error_free releases it.
      std::string msg = err && err->message ? err->message : "the system refused the address";
      if (err) g_error_free(err);
      return std::unexpected(msg);
    }
    return {};
  };
  auto opened = co_await runtime::blocking(std::move(open));
  if (!opened)
    co_return std::unexpected(ui_error("rust.auth.registrationOpenFailed", "Could not open the Brimo registration page.",
                                       json::object(), opened.error()));
  co_return ordered_json(nullptr);
}

}  // namespace

void register_auth_commands(CommandTable& t) {
  using namespace shell::param;
  // Each list names what the handler takes from its Call: auth_login reads both strings, while
  // auth_me needs no app.
  t.add_async("auth_boot", {app(), state(shell::StateKey::AuthState)}, auth_boot);
  t.add_async("auth_login", {app(), state(shell::StateKey::AuthState), str("email"), str("password")}, auth_login);
  t.add_async("auth_logout", {app(), state(shell::StateKey::AuthState)}, auth_logout);
  t.add_async("auth_me", {state(shell::StateKey::AuthState)}, auth_me);
  t.add_async("auth_open_register", {}, auth_open_register);
}

}  // namespace brimo::commands
