#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_actions_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("execute_action", {app(), auth(), object("action"), opt_str("username"), opt_object("rconConfig"), opt_object("robloxConfig"), opt_str("profilePictureUrl"), opt_object("actionPayload")}, not_built());
  t.add_async("rcon_first_player_id", {auth(), object("rconConfig")}, not_built());
}

}  // namespace brimo::commands
