#pragma once
// Key-press actions on X11: the X keysym of each key of the key table, and one press played through
// XTest on the X display. The key-press text and the key names are in platform/key_press_text.
#include <chrono>
#include <expected>
#include <string>

#include "platform/key_press_text.hpp"

namespace brimo {

// Spacing after every key event of a press.
inline constexpr std::chrono::milliseconds kKeyEventSpacing{12};

// The X keysym a virtual-key code is played as (0 for a code outside the key table).
unsigned long keysym_for(KeyCode code);

// One press: modifiers down in order, key down, hold, key up, modifiers up in reverse; each event
// followed by 12 ms. Blocks the calling thread for the whole press. Fails, before any event, when no
// X display can be opened, XTest is missing, or a key has no key code in the display's keymap.
std::expected<void, std::string> simulate_key_press(KeyPress press);

}  // namespace brimo
