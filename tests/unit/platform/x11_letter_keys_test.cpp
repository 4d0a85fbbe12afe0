#include "platform/x11_letter_keys.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brimo::platform {
namespace {

// The three letter rows of a layout group, as typed on the keys AD01.., AC01.. and AB01..; any
// character other than a to z stands for a symbol that is no Latin letter.
using Rows = std::array<std::string, 3>;

constexpr char kRowNames[] = {'D', 'C', 'B'};
constexpr int kFirstKeycode[] = {24, 38, 52};  // of AD01, AC01 and AB01, as the evdev keycodes have them

Keymap keymap(const std::vector<Rows>& groups) {
  Keymap keys{};
  for (int r = 0; r < 3; ++r) {
    for (std::size_t col = 0; col < groups.at(0)[r].size(); ++col) {
      KeymapKey& k = keys[kFirstKeycode[r] + col];
      k.name = {'A', kRowNames[r], static_cast<char>('0' + (col + 1) / 10),
                static_cast<char>('0' + (col + 1) % 10)};
      for (int g = 0; g < kMaxKeyGroups; ++g) {
        char c = groups[g % groups.size()][r][col];
        k.level0[g] = c >= 'a' && c <= 'z' ? XK_a + (c - 'a') : XK_Cyrillic_ef;
      }
    }
  }
  return keys;
}

const Rows kUs = {"qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"};
const Rows kAzerty = {"azertyuiop^$", "qsdfghjklm%", "wxcvbn,;:!"};
const Rows kCyrillic = {"............", "...........", ".........."};

TEST(LetterKeys, EachLetterHasOneKeyWhateverTheLayoutTypes) {
  struct Case {
    const char* name;
    std::vector<Rows> groups;
    Rows letters;  // the letter of each key, '.' for none
  } cases[] = {
      {"a Latin layout keeps its own letters", {kAzerty}, {"azertyuiop..", "qsdfghjklm.", "wxcvbn...."}},
      {"without a Latin group the letters follow the US places",
       {kCyrillic},
       {"qwertyuiop..", "asdfghjkl..", "zxcvbnm..."}},
      {"a Latin second group wins over the places",
       {kCyrillic, kAzerty},
       {"azertyuiop..", "qsdfghjklm.", "wxcvbn...."}},
      {"of two Latin groups the first", {kUs, kAzerty}, {"qwertyuiop..", "asdfghjkl..", "zxcvbnm..."}},
      {"the group with more Latin letters",
       {{"q...........", "...........", ".........."}, kAzerty},
       {"azertyuiop..", "qsdfghjklm.", "wxcvbn...."}},
      {"a letter the layout lacks takes its US place when that key has none",
       {{".wertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"}},
       {"qwertyuiop..", "asdfghjkl..", "zxcvbnm..."}},
      {"but never the place of another letter",
       {{"azertyuiop^$", ".sdfghjklm%", "wxcvbn,;:!"}},
       {"azertyuiop..", ".sdfghjklm.", "wxcvbn...."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LetterKeys got = letter_keys(keymap(c.groups));
    Rows seen;
    for (int r = 0; r < 3; ++r) {
      for (std::size_t col = 0; col < c.letters[r].size(); ++col) {
        std::size_t kc = kFirstKeycode[r] + col;
        char l = got.letter[kc];
        seen[r] += l ? l : '.';
        if (l) {
          EXPECT_EQ(got.keycode[l - 'a'], kc) << l;
        }
      }
    }
    EXPECT_EQ(seen, c.letters);
  }
}

}  // namespace
}  // namespace brimo::platform
