#pragma once
// The saved-token operations under their lock, for callers that must pair a save with a change of
// AuthState (so a crossing sign-out or refresh never sees one without the other). Blocking.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace brimo::session_internal {

std::mutex& saved_token_mutex();
std::expected<std::optional<std::string>, std::string> load_locked(shell::AppHandle& app);
std::expected<void, std::string> save_locked(shell::AppHandle& app, std::string_view token);
void clear_locked(shell::AppHandle& app);

}  // namespace brimo::session_internal
