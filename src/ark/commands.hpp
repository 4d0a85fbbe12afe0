#pragma once
// The command group of this folder; the application's command table calls it.
#include "shell/dispatcher.hpp"

namespace brimo::commands {

void register_ark_server_commands(shell::CommandTable& t);

}  // namespace brimo::commands
