#pragma once
// The install flow of one manifest entry, the uninstall, and their answer record.
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/ui_message.hpp"
#include "shell/app.hpp"

namespace brimo::mods {

struct InstallRequest {
  std::string game_id;
  std::optional<std::string> manual_exe_path;
  bool allow_close = false;
  std::string access_token;
};

// The InstallResult JSON ({"status", "message", "processName"?}) or a ui-message error text.
runtime::awaitable<std::expected<ordered_json, std::string>> integration_install(shell::AppHandle& app,
                                                                                 InstallRequest request);
runtime::awaitable<std::expected<ordered_json, std::string>> integration_uninstall(shell::AppHandle& app,
                                                                                   std::string game_id);

ordered_json install_result(const std::string& status, const UiMessage& message,
                            std::optional<std::string> process_name = std::nullopt);

}  // namespace brimo::mods
