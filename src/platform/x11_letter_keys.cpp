/*
 * Works out which key stands for each Latin letter, even when the active layout types another
 * script. read_keymap copies key names and unshifted symbols from the server into a plain table;
 * letter_keys then maps keycodes to letters and back from that table alone, without a display.
 */
#include "platform/x11_letter_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <bitset>
#include <string_view>

namespace brimo::platform {

namespace {

// 'a' to 'z' for a Latin letter symbol of either case, else 0.
char latin_letter(unsigned long sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<char>('a' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<char>('a' + (sym - XK_A));
  return 0;
}

// The letter of each US letter key, by its XKB name.
char us_letter(const std::array<char, 4>& name) {
  static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr char row_names[] = {'D', 'C', 'B'};
  if (name[0] != 'A' || name[2] < '0' || name[2] > '9' || name[3] < '0' || name[3] > '9') return 0;
  // "AD01" is row D, column 1, so 'q'; "AC10" lies past the nine letters of its row and gives 0.
  int column = (name[2] - '0') * 10 + (name[3] - '0');
  for (int r = 0; r < 3; ++r)
    if (name[1] == row_names[r] && column >= 1 && column <= static_cast<int>(rows[r].size()))
      return rows[r][column - 1];
  return 0;
}

}  // namespace

LetterKeys letter_keys(const Keymap& keys) {
  int best = 0;
  std::size_t best_count = 0;
  // The group with the most distinct letters wins, and a tie keeps the lower one.
  for (int g = 0; g < kMaxKeyGroups; ++g) {
    std::bitset<26> seen;
    for (const KeymapKey& k : keys)
      if (char c = latin_letter(k.level0[g])) seen.set(c - 'a');
    if (seen.count() > best_count) {
      best = g;
      best_count = seen.count();
    }
  }

  LetterKeys out;
  auto assign = [&](std::size_t kc, char c) {
    out.letter[kc] = c;
    auto& slot = out.keycode[c - 'a'];
    // Slot 0 means unassigned, so the lowest keycode keeps a letter that several keys type.
    if (slot == 0) slot = static_cast<std::uint8_t>(kc);
  };
  for (std::size_t kc = 1; kc < keys.size(); ++kc)
    if (char c = latin_letter(keys[kc].level0[best])) assign(kc, c);
  // Runs after the full first pass, so a key's position only supplies letters that no symbol
  // claimed.
  for (std::size_t kc = 1; kc < keys.size(); ++kc) {
    if (out.letter[kc] != 0) continue;
    char c = us_letter(keys[kc].name);
    if (c != 0 && out.keycode[c - 'a'] == 0) assign(kc, c);
  }
  return out;
}

std::optional<Keymap> read_keymap(_XDisplay* dpy) {
  XkbDescPtr xkb = XkbGetMap(dpy, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  Keymap keys{};
  bool named = XkbGetNames(dpy, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && kc < static_cast<int>(keys.size()); ++kc) {
    KeymapKey& k = keys[static_cast<std::size_t>(kc)];
    if (named)
      for (std::size_t i = 0; i < k.name.size(); ++i) k.name[i] = xkb->names->keys[kc].name[i];
    int groups = XkbKeyNumGroups(xkb, kc);
    // A key without symbols keeps its name, so its position can still give it a letter.
    if (groups <= 0 || XkbKeyGroupsWidth(xkb, kc) <= 0) continue;
    // Groups wrap: a one-group key repeats its symbol for every g.
    for (int g = 0; g < kMaxKeyGroups; ++g)
      k.level0[static_cast<std::size_t>(g)] = XkbKeySymEntry(xkb, kc, 0, g % groups);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return keys;
}

}  // namespace brimo::platform
