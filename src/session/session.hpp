#pragma once
// The signed-in session shared by every command that calls a service, the sign-in service client and
// the saved refresh token (Secret Service when reachable, else the session file).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo {

struct UserInfo {
  std::string id;
  std::string email;
  std::optional<std::string> name;

  // {"id", "email", "name"}; "name" is null when absent.
  ordered_json to_json() const;
  // "id" and "email" strings, "name" a string, null or absent; other members ignored.
  static std::optional<UserInfo> from_json(const json& value);
  bool operator==(const UserInfo&) const = default;
};

struct Session {
  std::string access_token;
  std::string refresh_token;
  UserInfo user;
};

struct AuthState {
  static constexpr shell::StateKey state_key = shell::StateKey::AuthState;
  mutable std::mutex mutex;
  std::optional<Session> session;
};

// The access token and the user id of the signed-in user, or the "rust.auth.required" message text.
std::expected<std::pair<std::string, std::string>, std::string> require_session(const AuthState& state);

// Answers of the sign-in service.
struct LoginResp {
  UserInfo user;
  std::string access_token;
  std::string refresh_token;
};
struct RefreshResp {
  std::string access_token;
  std::string refresh_token;
};
std::expected<LoginResp, std::string> parse_login_resp(std::string_view body);
std::expected<RefreshResp, std::string> parse_refresh_resp(std::string_view body);
std::expected<UserInfo, std::string> parse_me_resp(std::string_view body);

// The sign-in client: each operation builds its requests from this (User-Agent, the 15 s limit) and
// sends them through the one HTTP client of the sign-in requests, shared by every operation.
struct AuthClient {
  std::string origin;  // the checked site origin, no trailing "/"
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};
  std::shared_ptr<http::Client> http;
  http::HttpRequest request(std::string method, std::string_view path) const;
  runtime::awaitable<http::Result> send(http::HttpRequest request) const { return http->send(std::move(request)); }
};
// Fails with the origin check's message when the site origin may not carry credentials, or with the
// HTTP client's text when it could not be built (kept and answered to every later call).
std::expected<AuthClient, std::string> auth_http_client();

std::optional<std::uint64_t> retry_after_seconds(const http::Headers& headers);
std::string map_login_failure(long status, std::optional<std::uint64_t> seconds, std::string_view body);

// The saved refresh token. Blocking (file and D-Bus): call them on the blocking pool.
namespace session_store {
inline constexpr const char* kFileName = "brimo-auth.json";
// Nothing when there is no saved session; an error when the data directory cannot be resolved.
std::expected<std::optional<std::string>, std::string> load(shell::AppHandle& app);
}  // namespace session_store
std::expected<void, std::string> save_refresh_token(shell::AppHandle& app, std::string_view token);
void clear_saved_refresh_token(shell::AppHandle& app);

// The periodic session refresh, started once by the set-up hook (every 720 s).
std::chrono::steady_clock::duration session_refresh_interval();
runtime::awaitable<void> session_refresh_loop(shell::AppHandle& app);
runtime::awaitable<void> session_refresh_loop(shell::AppHandle& app, std::chrono::steady_clock::duration interval);
// One cycle of it.
runtime::awaitable<void> refresh_session_once(shell::AppHandle& app);

}  // namespace brimo
