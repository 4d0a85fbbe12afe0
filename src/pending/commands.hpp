#pragma once
// The command groups of this folder; the application's command table calls each in turn.
#include "shell/dispatcher.hpp"

namespace brimo::commands {

void register_ark_server_commands(shell::CommandTable& t);
void register_audio_commands(shell::CommandTable& t);
void register_game_i18n_commands(shell::CommandTable& t);
void register_games_commands(shell::CommandTable& t);
void register_mods_commands(shell::CommandTable& t);
void register_storage_commands(shell::CommandTable& t);
void register_video_commands(shell::CommandTable& t);

}  // namespace brimo::commands
