#include "game_relay.hpp"

#include "core/log.hpp"

namespace brimo {

std::shared_ptr<GameRelayState> new_game_relay_state() { return std::make_shared<GameRelayState>(); }

void start_game_relay(shell::AppHandle&) { log::line("[game-relay] relay indisponivel nesta build"); }

}  // namespace brimo
