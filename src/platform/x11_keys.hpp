#pragma once
// Key-press actions: the key-press text ("Ctrl+Shift+F5@200*3:500"), the key names with their
// Windows virtual-key codes (the codes the page and its saved functions speak), and one press played
// through XTest on the X display.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimo {

using KeyCode = std::uint16_t;  // Windows virtual-key code

struct KeyPress {
  std::vector<KeyCode> modifiers;
  KeyCode key = 0;
  std::uint64_t hold_ms = 0;
  std::uint64_t pause_ms = 0;
  std::uint32_t repeat = 1;
  bool operator==(const KeyPress&) const = default;
};

// Spacing after every key event of a press.
inline constexpr std::chrono::milliseconds kKeyEventSpacing{12};

std::optional<KeyCode> parse_key_name(std::string_view name);
// A KeyPress, or the plain error text "keypress vazio" / "Tecla desconhecida: " / "Modificador desconhecido: ".
std::expected<KeyPress, std::string> parse_key_press_text(std::string_view keys);

// The X keysym a virtual-key code is played as (0 for a code outside the key table).
unsigned long keysym_for(KeyCode code);

// One press: modifiers down in order, key down, hold, key up, modifiers up in reverse; each event
// followed by 12 ms. Blocks the calling thread for the whole press. Fails, before any event, when no
// X display can be opened, XTest is missing, or a key has no key code in the display's keymap.
std::expected<void, std::string> simulate_key_press(KeyPress press);

}  // namespace brimo
