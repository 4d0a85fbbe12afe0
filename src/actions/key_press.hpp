#pragma once
// Key-press actions: the key events of one parsed press, and the press played on the display.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "actions/key_press_text.hpp"
#include "platform/x11_keys.hpp"

namespace brimo {

// Spacing after every key event of a press.
inline constexpr std::chrono::milliseconds kKeyEventSpacing{12};
// Holds longer than this are cut to it: the clocks' range is finite.
inline constexpr std::chrono::milliseconds kMaxKeyHold = std::chrono::hours(24 * 365);

// The events of one press in order: modifiers down as written, the key down, the key up, modifiers up
// in reverse. Each is followed by 12 ms, the key down by 12 ms plus the hold.
std::vector<KeyEvent> key_events(const KeyPress& press);

// Plays one press (see play_key_events): blocks the calling thread for the whole press.
std::expected<std::chrono::steady_clock::time_point, std::string> simulate_key_press(
    KeyPress press, std::chrono::steady_clock::time_point first_at = {});

}  // namespace brimo
