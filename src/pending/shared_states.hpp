#pragma once
// Shared states whose subsystems register them empty at start.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/state_registry.hpp"

namespace brimo {

struct AudioPlaybackState {
  static constexpr shell::StateKey state_key = shell::StateKey::AudioPlaybackState;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> stop_flags;  // function id -> stop flag
};

struct ArkServerState {
  static constexpr shell::StateKey state_key = shell::StateKey::ArkServerState;
  std::mutex mutex;
  std::optional<int> pid;  // the dedicated server the host started
};

}  // namespace brimo
