/*
 * Checks how a key-press text is read into modifiers, key, hold, repeat and pause, and which texts
 * are refused with which message. Names are joined with '+', the last one being the key, and may
 * be followed by @hold, *repeat and :pause. Bad numbers fall back to defaults, while bad names are
 * errors. The last two tests tie the accepted names to X keysyms and to the texts of the Functions
 * page.
 */
#include <gtest/gtest.h>

#include "actions/key_press.hpp"

namespace brimo {
namespace {

constexpr KeyCode kCtrl = 0xA2, kShift = 0xA0, kAlt = 0xA4;

TEST(KeyPressText, ParsesTheGrammar) {
  struct Case {
    std::string keys;
    std::vector<KeyCode> mods;
    KeyCode key;
    std::uint64_t hold, pause;
    std::uint32_t repeat;
  };
  // Repeat stays within 1 to 200: 0 becomes 1 and 999 becomes 200. 4294967295 still fits 32 bits
  // and is cut to 200, but 4294967296 does not and counts as unreadable, giving 1. An unreadable
  // hold or pause is 0. Empty names around '+' are skipped, so "Ctrl+" presses Ctrl itself, and
  // any known key may stand as a modifier, as in "A+B".
  const std::vector<Case> cases = {
      {"Ctrl+Shift+A", {kCtrl, kShift}, 'A', 0, 0, 1},
      {"ctrl + a", {kCtrl}, 'A', 0, 0, 1},
      {" Enter ", {}, 0x0D, 0, 0, 1},
      {"esc", {}, 0x1B, 0, 0, 1},
      {"ctrl + a @ 150 * 3 : 500", {kCtrl}, 'A', 150, 500, 3},
      {"Ctrl+Shift+F5@200*3:500", {kCtrl, kShift}, 0x74, 200, 500, 3},
      {"A*0", {}, 'A', 0, 0, 1},
      {"A*abc", {}, 'A', 0, 0, 1},
      {"A*-2", {}, 'A', 0, 0, 1},
      {"A*+5", {}, 'A', 0, 0, 5},
      {"A*999", {}, 'A', 0, 0, 200},
      {"A*4294967295", {}, 'A', 0, 0, 200},
      {"A*4294967296", {}, 'A', 0, 0, 1},
      {"A*3", {}, 'A', 0, 0, 3},
      {"A*3:x", {}, 'A', 0, 0, 3},
      {"A*2*3", {}, 'A', 0, 0, 1},
      {"A*2:1@5", {}, 'A', 0, 0, 2},
      {"A@abc", {}, 'A', 0, 0, 1},
      {"A@", {}, 'A', 0, 0, 1},
      {"A@-5", {}, 'A', 0, 0, 1},
      {"A@+7", {}, 'A', 7, 0, 1},
      {"A@18446744073709551616", {}, 'A', 0, 0, 1},
      {"Ctrl+", {}, kCtrl, 0, 0, 1},
      {"+Ctrl", {}, kCtrl, 0, 0, 1},
      {"Ctrl+Ctrl+A", {kCtrl, kCtrl}, 'A', 0, 0, 1},
      {"A+B", {'A'}, 'B', 0, 0, 1},
      {"\xE2\x86\x91", {}, 0x26, 0, 0, 1},
      {"uparrow", {}, 0x26, 0, 0, 1},
      {"UP", {}, 0x26, 0, 0, 1},
      {"\xE2\x8C\xAB", {}, 0x08, 0, 0, 1},
      {"alt+f12", {kAlt}, 0x7B, 0, 0, 1},
      {"win+9", {0x5B}, '9', 0, 0, 1},
      {"\xE3\x80\x80" "A\xC2\xA0", {}, 'A', 0, 0, 1},  // Unicode blanks around the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto p = parse_key_press_text(c.keys);
    // The error text is read only when the check fails; calling error() on a successful result
    // would be undefined behaviour.
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->modifiers, c.mods);
    EXPECT_EQ(p->key, c.key);
    EXPECT_EQ(p->hold_ms, c.hold);
    EXPECT_EQ(p->pause_ms, c.pause);
    EXPECT_EQ(p->repeat, c.repeat);
  }
}

TEST(KeyPressText, RefusesWithTheLoggedTexts) {
  // The key is looked up before the modifiers, so "Foo+Bar" complains about Bar. A ':' counts as a
  // pause only after a repeat, which leaves "A:100" as one unknown name. Function keys run from F1
  // to F12 without leading zeros, and the message quotes the name with its outer blanks removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "keypress vazio"},
      {"   ", "keypress vazio"},
      {"+", "keypress vazio"},
      {"@100", "keypress vazio"},
      {"A:100", "Tecla desconhecida: A:100"},
      {"Ctrl+Foo+A", "Modificador desconhecido: Foo"},
      {"Foo+Bar", "Tecla desconhecida: Bar"},
      {"F13", "Tecla desconhecida: F13"},
      {"F0", "Tecla desconhecida: F0"},
      {"F01", "Tecla desconhecida: F01"},
      // only "F" and its digits name a function key
      {"F 9", "Tecla desconhecida: F 9"},
      {"Ctrl+F\t1", "Tecla desconhecida: F\t1"},
      {"NUM1", "Tecla desconhecida: NUM1"},
      {"PrintScreen", "Tecla desconhecida: PrintScreen"},
      {"\xC3\xA9", "Tecla desconhecida: \xC3\xA9"},
      {"Page Up", "Tecla desconhecida: Page Up"},
      {"ctrl+ foo ", "Tecla desconhecida: foo"},
  };
  for (const auto& [keys, error] : cases) {
    SCOPED_TRACE(keys);
    auto p = parse_key_press_text(keys);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), error);
  }
}

// A name that parses but has no keysym could be saved and still never be pressed under X, so a new
// key name needs an entry in both lookups.
TEST(KeyPressText, EveryNamedKeyHasAnXKeysym) {
  for (const char* name : {"A", "Z", "0", "9", "F1", "F12", "ESC", "TAB", "ENTER", "SPACE", "BACKSPACE", "DEL", "INS",
                           "HOME", "END", "PGUP", "PGDN", "UP", "DOWN", "LEFT", "RIGHT", "CAPSLOCK", "CTRL", "SHIFT",
                           "ALT", "WIN"}) {
    auto code = parse_key_name(name);
    ASSERT_TRUE(code) << name;
    EXPECT_NE(keysym_for(*code), 0u) << name;
  }
}

// The key names the Functions page offers and records, in the texts its key-press dialog writes:
// each must be a key this grammar reads, or a saved function would fail only when it fires.
TEST(KeyPressText, ReadsEveryTextTheFunctionsPageWrites) {
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
  for (int f = 1; f <= 12; ++f) names.push_back("F" + std::to_string(f));
  for (const char* n : {"Space", "Enter", "Tab", "Esc", "Backspace", "Del", "Ins", "Home", "End", "PgUp",
                        "PgDn", "Up", "Down", "Left", "Right", "CapsLock"})
    names.emplace_back(n);
  // 26 letters, 10 digits, 12 function keys and 16 named keys; the count catches a name lost from
  // the lists above.
  ASSERT_EQ(names.size(), 64u);
  for (const auto& name : names) {
    for (const std::string& text :
         {name, "Ctrl+Alt+Shift+Meta+" + name, "Ctrl+" + name + "@100*5:200", name + "*200"}) {
      auto parsed = parse_key_press_text(text);
      EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    }
  }
  // Meta gives the same code as win, 0x5B, and a lower-case letter gives the code of its capital.
  auto full = parse_key_press_text("Ctrl+Meta+a@100*5:200");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->modifiers, (std::vector<KeyCode>{kCtrl, 0x5B}));
  EXPECT_EQ(full->key, 'A');
  EXPECT_EQ(full->hold_ms, 100u);
  EXPECT_EQ(full->repeat, 5u);
  EXPECT_EQ(full->pause_ms, 200u);
}

}  // namespace
}  // namespace brimo
