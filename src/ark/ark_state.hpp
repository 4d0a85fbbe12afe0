#pragma once
// The running dedicated server the host started: one child at most, watched through its pidfd.
#include <memory>
#include <mutex>

#include "core/process.hpp"
#include "shell/state_registry.hpp"

namespace brimo {

struct ArkServerState {
  static constexpr shell::StateKey state_key = shell::StateKey::ArkServerState;
  std::mutex mutex;
  std::shared_ptr<process::Child> child;  // the server process, until it has ended
  bool starting = false;                  // a start is between its checks and its spawn
  bool updating = false;                  // SteamCMD runs over the server folder
};

}  // namespace brimo
