#pragma once
// The command groups of this folder; the application's command table calls each in turn.
#include "shell/dispatcher.hpp"

namespace brimo::commands {

void register_browser_capture_commands(shell::CommandTable& t);

}  // namespace brimo::commands
