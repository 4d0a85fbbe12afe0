#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_game_relay_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_sync("game_relay_status", {state(shell::StateKey::GameRelayState)}, not_built_sync());
}

}  // namespace brimo::commands
