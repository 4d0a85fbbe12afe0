/*
 * Adds the game commands to the table. The synchronous rows pair add_sync with not_built_sync()
 * and take no auth(), while the asynchronous ones pair add_async with not_built(), so the kind of
 * a row and its handler change together.
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_games_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("game_downloads", {auth()}, not_built());
  t.add_async("game_install_launch", {app(), auth(), object("game")}, not_built());
  t.add_sync("game_installed", {app()}, not_built_sync());
  t.add_sync("game_launch", {app(), str("gameId")}, not_built_sync());
  t.add_async("game_preset", {app(), str("gameId")}, not_built());
  t.add_sync("game_uninstall", {app(), str("gameId")}, not_built_sync());
  t.add_async("games_catalog", {app(), auth()}, not_built());
  t.add_async("games_installing_now", {auth()}, not_built());
  t.add_async("roblox_create_session", {auth()}, not_built());
  // Like game_preset, an asynchronous row without auth().
  t.add_async("roblox_open_game", {str("placeId")}, not_built());
}

}  // namespace brimo::commands
