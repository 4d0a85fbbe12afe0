#pragma once
// Global shortcuts: the bindings map and the two threads that capture and dispatch key combinations.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace brimo {

struct HotkeyBindings {
  static constexpr shell::StateKey state_key = shell::StateKey::HotkeyBindings;
  std::mutex mutex;
  // shortcut text -> (kind, target) pairs, kind "widget", "profile" or "function"
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> map;
};

void start_hotkey_threads(shell::AppHandle& app, std::shared_ptr<HotkeyBindings> bindings);

}  // namespace brimo
