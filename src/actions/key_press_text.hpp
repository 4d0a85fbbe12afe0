#pragma once
// The key-press text of key-press actions ("Ctrl+Shift+F5@200*3:500") and the key names with their
// Windows virtual-key codes (the codes the page and its saved functions speak). Pure text handling,
// apart from the display that plays a press (platform/x11_keys).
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

std::optional<KeyCode> parse_key_name(std::string_view name);
// A KeyPress, or the plain error text "keypress vazio" / "Tecla desconhecida: " / "Modificador desconhecido: ".
std::expected<KeyPress, std::string> parse_key_press_text(std::string_view keys);

}  // namespace brimo
