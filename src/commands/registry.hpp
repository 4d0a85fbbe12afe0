#pragma once
// Each command group registers its commands; the application's table is all of them.
#include "shell/dispatcher.hpp"

namespace brimo::commands {

void register_auth_commands(shell::CommandTable& t);
void register_i18n_commands(shell::CommandTable& t);
void register_config_commands(shell::CommandTable& t);
void register_appstore_commands(shell::CommandTable& t);
void register_live_commands(shell::CommandTable& t);
void register_gifts_commands(shell::CommandTable& t);
void register_actions_commands(shell::CommandTable& t);
void register_game_relay_commands(shell::CommandTable& t);
void register_hotkeys_commands(shell::CommandTable& t);
void register_audio_commands(shell::CommandTable& t);
void register_video_commands(shell::CommandTable& t);
void register_gif_commands(shell::CommandTable& t);
void register_storage_commands(shell::CommandTable& t);
void register_browser_capture_commands(shell::CommandTable& t);
void register_browser_crash_commands(shell::CommandTable& t);
void register_mods_commands(shell::CommandTable& t);
void register_games_commands(shell::CommandTable& t);
void register_game_i18n_commands(shell::CommandTable& t);
void register_ark_server_commands(shell::CommandTable& t);

// The fixed table of the application's commands, built once.
const shell::CommandTable& command_table();

}  // namespace brimo::commands
