// The key-press text of key-press actions: any input either parses to a press inside the grammar's
// limits or fails with one of the three logged texts, and the parse does not depend on white space
// around the text or on the letter case of the key names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../check.hpp"
#include "core/text.hpp"
#include "actions/key_press_text.hpp"

namespace {

using brimo::KeyCode;
using brimo::KeyPress;

// The one name a key is written with here; empty for a code that is no key of the table.
std::string name_of(KeyCode code) {
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return std::string(1, static_cast<char>(code));
  if (code >= 0x70 && code <= 0x7B) return "F" + std::to_string(code - 0x70 + 1);
  struct Named {
    KeyCode code;
    const char* name;
  };
  static constexpr Named kNamed[] = {
      {0x1B, "ESC"},  {0x09, "TAB"},      {0x0D, "ENTER"},   {0x20, "SPACE"}, {0x08, "BACKSPACE"},
      {0x2E, "DEL"},  {0x2D, "INS"},      {0x24, "HOME"},    {0x23, "END"},   {0x21, "PGUP"},
      {0x22, "PGDN"}, {0x26, "UP"},       {0x28, "DOWN"},    {0x25, "LEFT"},  {0x27, "RIGHT"},
      {0x14, "CAPSLOCK"}, {0xA2, "CTRL"}, {0xA0, "SHIFT"},   {0xA4, "ALT"},   {0x5B, "WIN"},
  };
  for (const auto& n : kNamed)
    if (n.code == code) return n.name;
  return {};
}

// Every name the key table accepts; nothing else may parse as a key.
bool is_table_name(std::string_view upper) {
  static constexpr std::string_view kNames[] = {
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "ESC", "ESCAPE", "TAB",
      "ENTER", "RETURN", "SPACE", "SPACEBAR", "BACKSPACE", "\xE2\x8C\xAB", "DEL", "DELETE", "INS", "INSERT",
      "HOME", "END", "PGUP", "PAGEUP", "PGDN", "PAGEDOWN", "UP", "UPARROW", "\xE2\x86\x91", "DOWN",
      "DOWNARROW", "\xE2\x86\x93", "LEFT", "LEFTARROW", "\xE2\x86\x90", "RIGHT", "RIGHTARROW",
      "\xE2\x86\x92", "CAPSLOCK", "CTRL", "CONTROL", "SHIFT", "ALT", "WIN", "WINDOWS", "META",
  };
  if (upper.size() == 1) return (upper[0] >= 'A' && upper[0] <= 'Z') || (upper[0] >= '0' && upper[0] <= '9');
  for (std::string_view n : kNames)
    if (n == upper) return true;
  return false;
}

std::string canonical_text(const KeyPress& p) {
  std::string out;
  for (KeyCode m : p.modifiers) out += name_of(m) + "+";
  out += name_of(p.key);
  out += "@" + std::to_string(p.hold_ms) + "*" + std::to_string(p.repeat) + ":" + std::to_string(p.pause_ms);
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Key names: the input and each of its "+" pieces, accepted only when the table has the name.
  for (std::size_t from = 0;;) {
    const std::size_t plus = text.find('+', from);
    const std::string_view piece = std::string_view(text).substr(from, plus == std::string::npos ? plus : plus - from);
    for (std::string_view name : {std::string_view(text), piece}) {
      const auto code = brimo::parse_key_name(name);
      const std::string upper = upper_ascii(brimo::text::trim_unicode(name));
      FUZZ_CHECK(code.has_value() == is_table_name(upper));
      if (code) FUZZ_CHECK(!name_of(*code).empty() && brimo::parse_key_name(name_of(*code)) == code);
    }
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  const auto parsed = brimo::parse_key_press_text(text);

  // White space around the whole text never changes the outcome, error texts included.
  FUZZ_CHECK(brimo::parse_key_press_text(" \t" + text + " \r\n") == parsed);

  const auto upper = brimo::parse_key_press_text(upper_ascii(text));
  FUZZ_CHECK(upper.has_value() == parsed.has_value());

  const std::string_view before_star = std::string_view(text).substr(0, text.find('*'));
  if (!parsed) {
    const std::string& e = parsed.error();
    constexpr std::string_view kEmpty = "keypress vazio", kKey = "Tecla desconhecida: ",
                               kModifier = "Modificador desconhecido: ";
    if (e != kEmpty) {
      FUZZ_CHECK(starts_with(e, kKey) || starts_with(e, kModifier));
      // The named piece is the text as written: a non-empty part of the key list.
      std::string_view piece = std::string_view(e).substr(starts_with(e, kKey) ? kKey.size() : kModifier.size());
      FUZZ_CHECK(!piece.empty());
      FUZZ_CHECK(before_star.find(piece) != std::string_view::npos);
      FUZZ_CHECK(piece.find('+') == std::string_view::npos);
    }
    return 0;
  }

  const KeyPress& p = *parsed;
  FUZZ_CHECK(upper.value() == p);
  FUZZ_CHECK(p.repeat >= 1 && p.repeat <= 200);
  FUZZ_CHECK(!name_of(p.key).empty());
  for (KeyCode m : p.modifiers) FUZZ_CHECK(!name_of(m).empty());
  // Every modifier stands before its own "+" in the key list.
  FUZZ_CHECK(p.modifiers.size() <= static_cast<std::size_t>(std::count(before_star.begin(), before_star.end(), '+')));
  if (text.find('*') == std::string::npos) FUZZ_CHECK(p.repeat == 1 && p.pause_ms == 0);
  if (before_star.find('@') == std::string_view::npos) FUZZ_CHECK(p.hold_ms == 0);

  // The press written back in the grammar's plainest form reads back the same.
  const auto again = brimo::parse_key_press_text(canonical_text(p));
  FUZZ_CHECK(again.has_value() && *again == p);
  return 0;
}
