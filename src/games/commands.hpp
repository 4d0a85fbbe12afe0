#pragma once
// The command groups of this folder; the application's command table calls each.
#include "shell/dispatcher.hpp"

namespace brimo::commands {

void register_games_commands(shell::CommandTable& t);
void register_game_i18n_commands(shell::CommandTable& t);

}  // namespace brimo::commands
