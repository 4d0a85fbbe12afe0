/*
 * Parses the written form of a key press, such as "CTRL+A@500*3:200", into key codes, hold, repeat
 * count and pause. The text is cut from the outside in: at "*", then ":", then "@", and what
 * remains at "+", where the last piece is the key and the earlier ones are modifiers. Unreadable
 * numbers fall back to defaults, while an unknown key name fails the whole parse.
 */
#include "actions/key_press_text.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"

namespace brimo {

namespace {

struct NamedKey {
  std::string_view name;
  KeyCode code;
};

// Letters in the names must be upper case, because parse_key_name raises its input before
// comparing.
constexpr NamedKey kNamedKeys[] = {
    {"ESC", 0x1B},        {"ESCAPE", 0x1B},     {"TAB", 0x09},         {"ENTER", 0x0D},
    {"RETURN", 0x0D},     {"SPACE", 0x20},      {"SPACEBAR", 0x20},    {"BACKSPACE", 0x08},
    {"\xE2\x8C\xAB", 0x08}, {"DEL", 0x2E},      {"DELETE", 0x2E},      {"INS", 0x2D},
    {"INSERT", 0x2D},     {"HOME", 0x24},       {"END", 0x23},         {"PGUP", 0x21},
    {"PAGEUP", 0x21},     {"PGDN", 0x22},       {"PAGEDOWN", 0x22},    {"UP", 0x26},
    {"UPARROW", 0x26},    {"\xE2\x86\x91", 0x26}, {"DOWN", 0x28},      {"DOWNARROW", 0x28},
    {"\xE2\x86\x93", 0x28}, {"LEFT", 0x25},     {"LEFTARROW", 0x25},   {"\xE2\x86\x90", 0x25},
    {"RIGHT", 0x27},      {"RIGHTARROW", 0x27}, {"\xE2\x86\x92", 0x27}, {"CAPSLOCK", 0x14},
    {"CTRL", 0xA2},       {"CONTROL", 0xA2},    {"SHIFT", 0xA0},       {"ALT", 0xA4},
    {"WIN", 0x5B},        {"WINDOWS", 0x5B},    {"META", 0x5B},
};

// Gives no value for empty text, a minus sign, any other non-digit or a number too large for T, so
// each caller picks its own fallback. One leading plus is removed by hand because std::from_chars
// does not accept it.
template <class T>
std::optional<T> parse_unsigned(std::string_view raw) {
  std::string t = text::trim_unicode(raw);
  std::string_view s = t;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace
std::optional<KeyCode> parse_key_name(std::string_view name) {
  std::string n = text::trim_unicode(name);
  if (n.empty()) return std::nullopt;
  // Only ASCII letters are raised, which leaves the bytes of multi-byte names intact for the table
  // lookup.
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (n.size() == 1) {
    char c = n[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<KeyCode>(c);
    return std::nullopt;
  }
  // "F1" to "F12" byte for byte: no sign, no leading zero, nothing between the F and its digits.
  if (n[0] == 'F' && (n.size() == 2 || n.size() == 3) && n[1] >= '1' && n[1] <= '9') {
    unsigned f = static_cast<unsigned>(n[1] - '0');
    // "F12" gives 1 * 10 + 2 = 12 and so 0x7B. A third character that is no digit gives 0, which
    // fails the range check just as "F13" does.
    if (n.size() == 3) f = n[2] >= '0' && n[2] <= '9' ? f * 10 + static_cast<unsigned>(n[2] - '0') : 0;
    if (f >= 1 && f <= 12) return static_cast<KeyCode>(0x70 + f - 1);
  }
  for (const auto& k : kNamedKeys)
    if (k.name == n) return k.code;
  return std::nullopt;
}

std::expected<KeyPress, std::string> parse_key_press_text(std::string_view keys) {
  KeyPress press;
  std::string_view combination = keys;
  if (std::size_t star = keys.find('*'); star != std::string_view::npos) {
    combination = keys.substr(0, star);
    std::string_view rest = keys.substr(star + 1);
    std::string_view count_text = rest, pause_text;
    if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
      count_text = rest.substr(0, colon);
      pause_text = rest.substr(colon + 1);
    }
    // A count of 0 becomes 1 and 999 becomes 200, but one too large for 32 bits is unreadable and
    // so becomes 1, not 200.
    std::uint32_t count = parse_unsigned<std::uint32_t>(count_text).value_or(1);
    press.repeat = std::clamp<std::uint32_t>(count, 1, 200);
    press.pause_ms = parse_unsigned<std::uint64_t>(pause_text).value_or(0);
  }
  std::string combo = text::trim_unicode(combination);
  std::string key_list = combo;
  if (std::size_t at = combo.find('@'); at != std::string::npos) {
    key_list = text::trim_unicode(std::string_view(combo).substr(0, at));
    press.hold_ms = parse_unsigned<std::uint64_t>(std::string_view(combo).substr(at + 1)).value_or(0);
  }
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  for (;;) {
    std::size_t plus = key_list.find('+', pos);
    std::string piece = text::trim_unicode(std::string_view(key_list).substr(
        pos, plus == std::string::npos ? std::string::npos : plus - pos));
    // Empty pieces are dropped, so "CTRL++A" equals "CTRL+A", and "CTRL+" is a press of CTRL
    // itself.
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (plus == std::string::npos) break;
    pos = plus + 1;
  }
  if (pieces.empty()) return std::unexpected(std::string("keypress vazio"));
  auto key = parse_key_name(pieces.back());
  if (!key) return std::unexpected("Tecla desconhecida: " + pieces.back());
  press.key = *key;
  // Any known key may serve as a modifier: "A+B" holds A while B is pressed. The written order is
  // kept because key_events releases in reverse of it.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto m = parse_key_name(pieces[i]);
    if (!m) return std::unexpected("Modificador desconhecido: " + pieces[i]);
    press.modifiers.push_back(*m);
  }
  return press;
}

}  // namespace brimo
