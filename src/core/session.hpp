#pragma once
// The signed-in session shared by every command that calls a service.
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo {

struct UserInfo {
  std::string id;
  std::string email;
  std::optional<std::string> name;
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

// The periodic session refresh, started once by the set-up hook.
runtime::awaitable<void> session_refresh_loop(shell::AppHandle& app);

}  // namespace brimo
