/*
 * Adds one asynchronous command to the table, taking a game and a locale, with not_built() as the
 * handler.
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_game_i18n_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("game_i18n_catalog", {app(), auth(), str("gameId"), str("locale")}, not_built());
}

}  // namespace brimo::commands
