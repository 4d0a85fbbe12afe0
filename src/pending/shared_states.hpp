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

struct ArkServerState {
  static constexpr shell::StateKey state_key = shell::StateKey::ArkServerState;
  std::mutex mutex;
  std::optional<int> pid;  // the dedicated server the host started
};

struct CaptureWindowState {
  static constexpr shell::StateKey state_key = shell::StateKey::CaptureWindowState;
  std::mutex mutex;
  bool window_open = false;
};

}  // namespace brimo
