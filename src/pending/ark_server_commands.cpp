/*
 * Adds the ark commands to the command table, a name and a parameter list each, with not_built()
 * as the handler throughout. Four of the rows declare ArkServerState, the shared object that holds
 * a mutex and an optional pid.
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_ark_server_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("ark_install_deps", {auth(), app()}, not_built());
  // Takes no parameters, not even the auth() that most rows here begin with.
  t.add_async("ark_maps", {}, not_built());
  t.add_async("ark_profile_read", {auth(), app()}, not_built());
  t.add_async("ark_profile_write", {auth(), app(), object("profile")}, not_built());
  t.add_async("ark_server_start", {auth(), state(shell::StateKey::ArkServerState), app()}, not_built());
  t.add_async("ark_server_status", {state(shell::StateKey::ArkServerState)}, not_built());
  t.add_async("ark_server_stop", {auth(), state(shell::StateKey::ArkServerState), app()}, not_built());
  t.add_async("ark_update", {auth(), state(shell::StateKey::ArkServerState), app()}, not_built());
}

}  // namespace brimo::commands
