#pragma once
// The "integration-progress" steps of the ARK server commands (game id "ark-server").
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/ui_message.hpp"
#include "shell/app.hpp"

namespace brimo::ark {

// The event's payload (the trusted downloads' form), the percentage kept within 0..100.
json progress_payload(std::string_view game_id, std::string_view phase, const UiMessage& message, int pct);
// The payload of a failure text: its ui-message when it carries one, else the text as a plain message.
json failure_payload(std::string_view game_id, std::string_view error);

void emit_step(shell::AppHandle& app, std::string_view phase, const UiMessage& message, int pct);

}  // namespace brimo::ark
