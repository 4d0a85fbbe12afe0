#pragma once
// Key-press actions on X11: the X keysym of each key of the key table, and one press played through
// XTest on the X display. The key-press text and the key names are in platform/key_press_text.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "platform/key_press_text.hpp"

namespace brimo {

// Spacing after every key event of a press.
inline constexpr std::chrono::milliseconds kKeyEventSpacing{12};
// Holds longer than this are cut to it: the clocks' range is finite.
inline constexpr std::chrono::milliseconds kMaxKeyHold = std::chrono::hours(24 * 365);

// One key event of a press and the time from it to the next event (from the last one, to the end of
// the press).
struct KeyEvent {
  KeyCode code = 0;
  bool down = false;
  std::chrono::milliseconds after{0};
  bool operator==(const KeyEvent&) const = default;
};

// The X keysym a virtual-key code is played as (0 for a code outside the key table).
unsigned long keysym_for(KeyCode code);

// The events of one press in order: modifiers down as written, the key down, the key up, modifiers up
// in reverse. Each is followed by 12 ms, the key down by 12 ms plus the hold.
std::vector<KeyEvent> key_events(const KeyPress& press);

// Plays the events of one press, each at its time, the first one not before `first_at`: a caller
// that knows when the press is due starts it a little earlier, so that opening the display and
// looking the keys up do not delay it. Blocks the calling thread for the whole press and answers
// when it ended (the time after its last event). Fails, before any event, when no X display can be
// opened, XTest is missing, or a key has no key code in the display's keymap.
std::expected<std::chrono::steady_clock::time_point, std::string> simulate_key_press(
    KeyPress press, std::chrono::steady_clock::time_point first_at = {});

}  // namespace brimo
