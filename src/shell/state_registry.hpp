#pragma once
// Shared states: one process-wide instance per type, registered once at start and found by type.
// Types name their slot with `static constexpr StateKey state_key`, so commands can bind a state
// without seeing its definition.
#include <array>
#include <memory>
#include <mutex>
#include <string_view>

namespace brimo::shell {

enum class StateKey : int {
  AppStore,
  AuthState,
  AudioPlaybackState,
  ArkServerState,
  CaptureWindowState,
  GameRelayState,
  HotkeyBindings,
  Count_
};

std::string_view state_type_name(StateKey key);

class StateRegistry {
 public:
  // Registers the state; a second registration of the same type is ignored and answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return put(T::state_key, std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(find(T::state_key));
  }
  bool has(StateKey key) const { return find(key) != nullptr; }

 private:
  bool put(StateKey key, std::shared_ptr<void> value);
  std::shared_ptr<void> find(StateKey key) const;
  mutable std::mutex mutex_;
  std::array<std::shared_ptr<void>, static_cast<std::size_t>(StateKey::Count_)> slots_{};
};

}  // namespace brimo::shell
