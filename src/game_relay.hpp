#pragma once
// The local relay that forwards live events, signed, to connected game modifications.
#include <atomic>
#include <memory>

#include "shell/app.hpp"

namespace brimo {

struct GameRelayState {
  static constexpr shell::StateKey state_key = shell::StateKey::GameRelayState;
  std::shared_ptr<std::atomic<std::size_t>> connected = std::make_shared<std::atomic<std::size_t>>(0);
};

std::shared_ptr<GameRelayState> new_game_relay_state();
void start_game_relay(shell::AppHandle& app);

}  // namespace brimo
