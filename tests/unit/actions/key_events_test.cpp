/*
 * Checks which key events one press turns into, in what order and with what wait after each. A
 * row's key text goes through parse_key_press_text, and key_events is compared with the full list
 * the row expects.
 */
#include <gtest/gtest.h>

#include "actions/key_press.hpp"

namespace brimo {

// googletest finds this by argument-dependent lookup, so it has to stay in KeyEvent's own
// namespace, outside the anonymous one.
void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << "{0x" << std::hex << e.code << std::dec << (e.down ? " down " : " up ") << e.after.count() << " ms}";
}

namespace {

using std::chrono::milliseconds;
constexpr KeyCode kCtrl = 0xA2, kShift = 0xA0;

TEST(KeyEvents, OrderAndSpacingOfOnePress) {
  struct Case {
    std::string keys;
    std::vector<KeyEvent> events;
  };
  const milliseconds s = kKeyEventSpacing;
  // Modifiers go down as written and come up in reverse, repeated ones included. A hold lengthens
  // only the wait after the key's own down event: @100 gives s + 100 ms.
  const std::vector<Case> cases = {
      {"A", {{'A', true, s}, {'A', false, s}}},
      {"Ctrl+Shift+A@100",
       {{kCtrl, true, s}, {kShift, true, s}, {'A', true, s + milliseconds(100)}, {'A', false, s}, {kShift, false, s},
        {kCtrl, false, s}}},
      {"Ctrl+Ctrl+A", {{kCtrl, true, s}, {kCtrl, true, s}, {'A', true, s}, {'A', false, s}, {kCtrl, false, s}, {kCtrl, false, s}}},
      // a hold beyond any clock's range is cut instead of wrapping into a short or negative wait
      {"A@18446744073709551615", {{'A', true, s + kMaxKeyHold}, {'A', false, s}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto press = parse_key_press_text(c.keys);
    ASSERT_TRUE(press) << press.error();
    EXPECT_EQ(key_events(*press), c.events);
  }
}

}  // namespace
}  // namespace brimo
