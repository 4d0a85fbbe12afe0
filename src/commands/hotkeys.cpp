/*
 * Adds five hotkey commands to the caller's table, each declaring auth() and app() ahead of its
 * own string parameters.
 */
#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_hotkeys_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("register_function_hotkey", {auth(), app(), str("functionId"), str("shortcut")}, not_built());
  t.add_async("register_profile_hotkey", {auth(), app(), str("profileId"), str("shortcut")}, not_built());
  t.add_async("register_widget_hotkey", {auth(), app(), str("action"), str("shortcut")}, not_built());
  // Removal takes a profile hotkey's shortcut, not its profileId; a widget hotkey is removed by
  // its action.
  t.add_async("unregister_profile_hotkey", {auth(), app(), str("shortcut")}, not_built());
  t.add_async("unregister_widget_hotkey", {auth(), app(), str("action")}, not_built());
}

}  // namespace brimo::commands
