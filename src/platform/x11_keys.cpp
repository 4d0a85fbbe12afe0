#include "platform/x11_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// X names its key event type KeyPress; here the name is the parsed press record.
#undef KeyPress

#include <algorithm>

#include <charconv>
#include <thread>

#include "core/text.hpp"

namespace brimo {

namespace {

struct NamedKey {
  std::string_view name;
  KeyCode code;
};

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
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (n.size() == 1) {
    char c = n[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<KeyCode>(c);
    return std::nullopt;
  }
  if (n[0] == 'F' && (n.size() == 2 || n.size() == 3)) {
    if (auto f = parse_unsigned<unsigned>(std::string_view(n).substr(1));
        f && *f >= 1 && *f <= 12 && n[1] != '+' && n[1] != '0')
      return static_cast<KeyCode>(0x70 + *f - 1);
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
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (plus == std::string::npos) break;
    pos = plus + 1;
  }
  if (pieces.empty()) return std::unexpected(std::string("keypress vazio"));
  auto key = parse_key_name(pieces.back());
  if (!key) return std::unexpected("Tecla desconhecida: " + pieces.back());
  press.key = *key;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto m = parse_key_name(pieces[i]);
    if (!m) return std::unexpected("Modificador desconhecido: " + pieces[i]);
    press.modifiers.push_back(*m);
  }
  return press;
}

unsigned long keysym_for(KeyCode code) {
  if (code >= 'A' && code <= 'Z') return XK_a + (code - 'A');
  if (code >= '0' && code <= '9') return XK_0 + (code - '0');
  if (code >= 0x70 && code <= 0x7B) return XK_F1 + (code - 0x70);
  switch (code) {
    case 0x1B: return XK_Escape;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x20: return XK_space;
    case 0x08: return XK_BackSpace;
    case 0x2E: return XK_Delete;
    case 0x2D: return XK_Insert;
    case 0x24: return XK_Home;
    case 0x23: return XK_End;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x26: return XK_Up;
    case 0x28: return XK_Down;
    case 0x25: return XK_Left;
    case 0x27: return XK_Right;
    case 0x14: return XK_Caps_Lock;
    case 0xA2: return XK_Control_L;
    case 0xA0: return XK_Shift_L;
    case 0xA4: return XK_Alt_L;
    case 0x5B: return XK_Super_L;
    default: return 0;
  }
}

std::expected<void, std::string> simulate_key_press(KeyPress press) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::unexpected(std::string("nenhum display X disponivel"));
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{dpy};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor))
    return std::unexpected(std::string("extensao XTest indisponivel"));

  // Every key is looked up before the first event, so a missing key never leaves modifiers held.
  auto keycode_of = [&](KeyCode code) -> std::expected<unsigned, std::string> {
    unsigned long sym = keysym_for(code);
    unsigned kc = sym ? XKeysymToKeycode(dpy, sym) : 0;
    if (kc == 0) return std::unexpected("tecla ausente do mapa do teclado: 0x" + text::to_hex(code));
    return kc;
  };
  std::vector<unsigned> mods;
  for (KeyCode m : press.modifiers) {
    auto kc = keycode_of(m);
    if (!kc) return std::unexpected(kc.error());
    mods.push_back(*kc);
  }
  auto key = keycode_of(press.key);
  if (!key) return std::unexpected(key.error());

  auto event = [&](unsigned kc, bool down, std::chrono::milliseconds after) {
    XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime);
    XSync(dpy, False);
    // A deadline per event keeps the spacing exact however long the request itself took.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + after);
  };
  for (unsigned kc : mods) event(kc, true, kKeyEventSpacing);
  event(*key, true, kKeyEventSpacing + std::chrono::milliseconds(press.hold_ms));
  event(*key, false, kKeyEventSpacing);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) event(*it, false, kKeyEventSpacing);
  return {};
}

}  // namespace brimo
