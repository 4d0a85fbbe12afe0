#pragma once
// The application's command table: every folder's command groups, registered in turn.
#include "shell/dispatcher.hpp"

namespace brimo::commands {

// The fixed table of the application's commands, built once.
const shell::CommandTable& command_table();

}  // namespace brimo::commands
