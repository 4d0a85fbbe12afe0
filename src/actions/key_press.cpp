/*
 * Expands a parsed key press into a timed list of down and up events and plays that list from a
 * given start time.
 */
#include "actions/key_press.hpp"

#include <algorithm>
#include <cstdint>

namespace brimo {

std::vector<KeyEvent> key_events(const KeyPress& press) {
  // The limit is applied while the value is still unsigned, so a huge hold_ms cannot become a
  // negative duration.
  auto hold = std::chrono::milliseconds(
      std::min<std::uint64_t>(press.hold_ms, static_cast<std::uint64_t>(kMaxKeyHold.count())));
  std::vector<KeyEvent> events;
  events.reserve(2 * press.modifiers.size() + 2);
  for (KeyCode m : press.modifiers) events.push_back({m, true, kKeyEventSpacing});
  // CTRL+C held for 500 ms gives waits of 12, 512, 12 and 12.
  events.push_back({press.key, true, kKeyEventSpacing + hold});
  events.push_back({press.key, false, kKeyEventSpacing});
  for (auto it = press.modifiers.rbegin(); it != press.modifiers.rend(); ++it)
    events.push_back({*it, false, kKeyEventSpacing});
  return events;
}

std::expected<std::chrono::steady_clock::time_point, std::string> simulate_key_press(
    KeyPress press, std::chrono::steady_clock::time_point first_at) {
  return play_key_events(key_events(press), first_at);
}

}  // namespace brimo
