/*
 * Registers one synchronous command that answers with the game relay's status, using the payload
 * for 0 when there is no relay state.
 */
#include "shell/command_helpers.hpp"
#include "live/commands.hpp"
#include "live/game_relay.hpp"

namespace brimo::commands {

void register_game_relay_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_sync("game_relay_status", {state(shell::StateKey::GameRelayState)}, [](Call& c) -> CommandResult {
    auto st = c.state<GameRelayState>();
    if (!st) return game_relay_status_payload(0);
    return game_relay_status(*st);
  });
}

}  // namespace brimo::commands
