/*
 * Adds nine live and widget commands to the caller's table. Each declares auth(), and only
 * connect_live and disconnect_live declare app() as well.
 */
#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_live_commands(CommandTable& t) {
  using namespace shell::param;
  // Of the named values only username is declared with str; provider and gameId use opt_str.
  t.add_async("connect_live", {app(), auth(), str("username"), opt_str("provider"), opt_str("gameId")}, not_built());
  t.add_async("control_widget", {auth(), str("action")}, not_built());
  t.add_async("disconnect_live", {app(), auth()}, not_built());
  t.add_async("live_presence", {auth(), opt_str("gameId")}, not_built());
  t.add_async("live_status", {auth()}, not_built());
  t.add_async("set_live_functions", {auth(), array("functions")}, not_built());
  t.add_async("test_widgets", {auth(), str("target")}, not_built());
  t.add_async("update_table_config", {auth(), object("config")}, not_built());
  t.add_async("update_widget_config", {auth(), object("config")}, not_built());
}

}  // namespace brimo::commands
