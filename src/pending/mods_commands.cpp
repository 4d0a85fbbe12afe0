/*
 * Adds the mod and integration commands to the table, all asynchronous, with auth() first and
 * not_built() as the handler.
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_mods_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("install_dotnet6", {auth(), app()}, not_built());
  t.add_async("installed_integrations", {auth(), app()}, not_built());
  t.add_async("installing_now", {auth()}, not_built());
  t.add_async("integration_detect", {auth(), str("gameId")}, not_built());
  // The path may be left out, but allowClose is declared with boolean() and not opt_bool(), so the
  // caller states that choice.
  t.add_async("integration_install", {auth(), app(), str("gameId"), opt_str("manualExePath"), boolean("allowClose")}, not_built());
  t.add_async("integration_uninstall", {auth(), app(), str("gameId")}, not_built());
  t.add_async("integrations_manifest", {auth()}, not_built());
  t.add_async("open_external", {auth(), str("url")}, not_built());
  // Both dialog texts are optional here, unlike those of import_audio and video_upload.
  t.add_async("pick_game_exe", {auth(), opt_str("dialogTitle"), opt_str("filterName")}, not_built());
  t.add_async("server_start", {auth(), app(), str("gameId"), boolean("acceptMinecraftEula")}, not_built());
}

}  // namespace brimo::commands
