/*
 * Holds one type-erased shared pointer per StateKey in a fixed array under a mutex.
 */
#include "shell/state_registry.hpp"

namespace brimo::shell {

std::string_view state_type_name(StateKey key) {
  switch (key) {
    case StateKey::AppStore: return "AppStore";
    case StateKey::AuthState: return "AuthState";
    case StateKey::AudioPlaybackState: return "AudioPlaybackState";
    case StateKey::ArkServerState: return "ArkServerState";
    case StateKey::CaptureWindowState: return "CaptureWindowState";
    case StateKey::GameRelayState: return "GameRelayState";
    case StateKey::HotkeyBindings: return "HotkeyBindings";
    case StateKey::Count_: break;
  }
  return "?";
}

bool StateRegistry::put(StateKey key, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  auto& slot = slots_[static_cast<std::size_t>(key)];
  // The first registration stays. A null value leaves the slot empty, so a later one can still
  // fill it.
  if (slot) return false;
  slot = std::move(value);
  return true;
}

std::shared_ptr<void> StateRegistry::find(StateKey key) const {
  std::lock_guard lock(mutex_);
  // Returns a shared owner, so the state outlives the lock.
  return slots_[static_cast<std::size_t>(key)];
}

}  // namespace brimo::shell
