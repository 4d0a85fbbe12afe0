#pragma once
// Which key is each letter A to Z, whatever layout is active. A letter key is named and pressed by
// its Latin letter, and a layout without Latin letters (Cyrillic, Greek) has none on its keys: there
// the letters come from a Latin group of the keymap when it has one, else from the key's place on
// the keyboard, as the US layout letters it.
#include <array>
#include <cstdint>
#include <optional>

struct _XDisplay;  // Xlib's Display, kept out of the includers

namespace brimo::platform {

inline constexpr int kMaxKeyGroups = 4;  // XKB's limit

// One key of a keymap: its XKB name (its place on the keyboard, e.g. "AC01") and the first symbol of
// each group (a group beyond the key's own wraps round, as XKB does).
struct KeymapKey {
  std::array<char, 4> name{};
  std::array<unsigned long, kMaxKeyGroups> level0{};
};
using Keymap = std::array<KeymapKey, 256>;  // by keycode

struct LetterKeys {
  std::array<std::uint8_t, 26> keycode{};  // by letter, 0: no key
  std::array<char, 256> letter{};          // by keycode: 'a' to 'z', 0: not a letter key
};

// The letters come from the group whose first symbols hold the most Latin letters (the first such
// group on a tie). A letter that group lacks goes to the key at its US place when that key has no
// letter of its own, so a place never hands a key a letter another key already types.
LetterKeys letter_keys(const Keymap& keys);

// The keymap of the display's core keyboard, read through XKB (two round trips); nothing when the
// server has no XKB.
std::optional<Keymap> read_keymap(_XDisplay* dpy);

}  // namespace brimo::platform
