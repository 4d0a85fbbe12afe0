#pragma once
// Simulated key presses on X11: the X keysym of each key of the key table, and a series of key events
// played through XTest on the X display. A letter is pressed on its letter key whatever the active
// layout types there (see x11_letter_keys). What a press's events are is the key-press action's concern.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace brimo {

using VirtualKey = std::uint16_t;  // Windows virtual-key code: the codes the page and saved functions speak

// One key event and the time from it to the next event (from the last one, to the end of the press).
struct KeyEvent {
  VirtualKey code = 0;
  bool down = false;
  std::chrono::milliseconds after{0};
  bool operator==(const KeyEvent&) const = default;
};

// The X keysym a virtual-key code is played as (0 for a code outside the key table).
unsigned long keysym_for(VirtualKey code);

// Plays the events in order, each at its time, the first one not before `first_at`: a caller that
// knows when the press is due starts it a little earlier, so that opening the display and looking the
// keys up do not delay it. Blocks the calling thread throughout and answers when it ended (the time
// after the last event). Fails, before any event, when no X display can be opened, XTest is missing,
// or a key has no key code in the display's keymap.
std::expected<std::chrono::steady_clock::time_point, std::string> play_key_events(
    const std::vector<KeyEvent>& events, std::chrono::steady_clock::time_point first_at = {});

}  // namespace brimo
