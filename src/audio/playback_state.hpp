#pragma once
// Which sound each function played last without overlap, so its next such sound can cut it off.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/state_registry.hpp"

namespace brimo {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct AudioPlaybackState {
  static constexpr shell::StateKey state_key = shell::StateKey::AudioPlaybackState;
  std::mutex mutex;
  std::map<std::string, StopFlag> stop_flags;  // function id -> stop flag; entries are only replaced
};

namespace audio {
// Puts a fresh flag under the key and sets the one it replaces, which stops that sound.
StopFlag register_stop_flag(AudioPlaybackState& state, const std::string& key);
}  // namespace audio

}  // namespace brimo
