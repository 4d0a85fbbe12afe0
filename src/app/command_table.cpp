/*
 * Collects the commands of the feature folders into one table by passing it through their
 * registration functions. The table is filled on the first call and read-only to callers
 * afterwards.
 */
#include "app/command_table.hpp"

#include "actions/commands.hpp"
#include "ark/commands.hpp"
#include "audio/commands.hpp"
#include "browser/commands.hpp"
#include "browser/crash_commands.hpp"
#include "games/commands.hpp"
#include "hotkeys/commands.hpp"
#include "integrations/commands.hpp"
#include "live/commands.hpp"
#include "media/commands.hpp"
#include "session/commands.hpp"
#include "store/commands.hpp"

namespace brimo::commands {

const shell::CommandTable& command_table() {
  // C++ runs this initialiser once even if several threads arrive together. The table lives until
  // static destruction at exit, so the shell can be given its plain address, as run() does through
  // invoke_handler.
  static const shell::CommandTable table = [] {
    shell::CommandTable t;
    register_auth_commands(t);
    register_i18n_commands(t);
    register_config_commands(t);
    register_appstore_commands(t);
    register_live_commands(t);
    register_gifts_commands(t);
    register_actions_commands(t);
    register_game_relay_commands(t);
    register_hotkeys_commands(t);
    register_audio_commands(t);
    register_video_commands(t);
    register_gif_commands(t);
    register_storage_commands(t);
    register_browser_capture_commands(t);
    register_browser_crash_commands(t);
    register_integrations_commands(t);
    register_games_commands(t);
    register_game_i18n_commands(t);
    register_ark_server_commands(t);
    return t;
  }();
  return table;
}

}  // namespace brimo::commands
