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

struct CaptureWindowState {
  static constexpr shell::StateKey state_key = shell::StateKey::CaptureWindowState;
  std::mutex mutex;
  bool window_open = false;
};

}  // namespace brimo
