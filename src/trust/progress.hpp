#pragma once
// "integration-progress": one page event per step of an install, download, uninstall or server start.
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/ui_message.hpp"
#include "shell/app.hpp"

namespace brimo::trust {

inline constexpr std::string_view kIntegrationProgressEvent = "integration-progress";

// The nine-key payload; its keys reach the page sorted.
json integration_progress_payload(std::string_view game_id, std::string_view phase, const UiMessage& message,
                                  std::uint32_t pct);
void emit_integration_progress(shell::AppHandle& app, std::string_view game_id, std::string_view phase,
                               UiMessage message, std::uint32_t pct);

}  // namespace brimo::trust
