// Key presses played through XTest on an Xvfb of the test's own, observed by an independent XInput2
// client reading raw key events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/command_table.hpp"
#include "session/session.hpp"
#include "core/ui_message.hpp"
#include "actions/key_press.hpp"
#include "support/raw_key_observer.hpp"
#include "support/test_app.hpp"
#include "support/xvfb.hpp"
// X's headers come last: their macros (None, Bool, KeyPress) would rename names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace brimo {
namespace {

using namespace std::chrono_literals;

class X11Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    saved_display = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    observer = std::make_unique<test::RawKeyObserver>(xvfb.display());
    ASSERT_TRUE(observer->ready());
  }
  void TearDown() override {
    if (saved_display) {
      setenv("DISPLAY", saved_display->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  test::XvfbServer xvfb;
  std::optional<std::string> saved_display;
  std::unique_ptr<test::RawKeyObserver> observer;
};

TEST_F(X11Keys, ChordWithHoldInOrderAndSpaced) {
  auto press = parse_key_press_text("Ctrl+Shift+A@100");
  ASSERT_TRUE(press);
  auto r = simulate_key_press(*press);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(observer->wait_for(6, 5s));
  auto ev = observer->events();
  ASSERT_EQ(ev.size(), 6u);
  const std::vector<std::pair<unsigned long, bool>> want = {{XK_Control_L, true}, {XK_Shift_L, true}, {XK_a, true},
                                                            {XK_a, false},        {XK_Shift_L, false}, {XK_Control_L, false}};
  const long gaps[] = {12, 12, 112, 12, 12};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ev[i].keysym, want[i].first) << i;
    EXPECT_EQ(ev[i].press, want[i].second) << i;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    long gap = static_cast<long>(ev[i + 1].server_ms - ev[i].server_ms);
    // the server clock counts whole milliseconds; a loaded machine may only add to the gap
    EXPECT_GE(gap, gaps[i] - 1) << "gap " << i;
    EXPECT_LE(gap, gaps[i] + 250) << "gap " << i;  // generous: a loaded machine delays wake-ups
  }
}

TEST_F(X11Keys, SequenceWithRepeatsAndPausesThroughTheCommand) {
  test::FakeApp app;
  auto auth = std::make_shared<AuthState>();
  auth->session = Session{"tok", "ref", UserInfo{"u1", "a@b.c", std::nullopt}};
  app.states().manage(auth);
  json args = {{"action", {{"value", "keypress:b*3:60"}, {"keyPulse", {{"functionId", "f"}}}}}};
  auto a = test::invoke_and_wait(commands::command_table(), app, "execute_action", args, 30s);
  ASSERT_TRUE(a.result && a.result->has_value()) << (a.result ? a.result->error() : "no answer");
  EXPECT_EQ(**a.result, "keypress OK: b*3:60");
  ASSERT_TRUE(observer->wait_for(6, 5s));
  auto ev = observer->events();
  ASSERT_EQ(ev.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ev[i].keysym, static_cast<unsigned long>(XK_b));
    EXPECT_EQ(ev[i].press, i % 2 == 0);
  }
  // one press is 24 ms; the pause follows it
  for (std::size_t i = 2; i < 6; i += 2) {
    long gap = static_cast<long>(ev[i].server_ms - ev[i - 2].server_ms);
    EXPECT_GE(gap, 24 + 60 - 1);
    EXPECT_LE(gap, 24 + 60 + 250);
  }
  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i].payload["index"], i);
}

TEST_F(X11Keys, PressesLetterKeysByTheirPlaceUnderACyrillicLayout) {
  struct Case {
    std::vector<std::string> setxkbmap;
    const char* press;
    std::vector<std::pair<unsigned long, bool>> events;  // first symbol of each key, down or up
  } cases[] = {
      // A and Z are the keys that type "ф" and "я" there, in the US places.
      {{"ru"}, "A", {{XK_Cyrillic_ef, true}, {XK_Cyrillic_ef, false}}},
      {{"ru"},
       "Ctrl+Z",
       {{XK_Control_L, true}, {XK_Cyrillic_ya, true}, {XK_Cyrillic_ya, false}, {XK_Control_L, false}}},
      // With a French group, its A: the key that types "й".
      {{"-layout", "ru,fr"}, "A", {{XK_Cyrillic_shorti, true}, {XK_Cyrillic_shorti, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    std::vector<std::string> args = c.setxkbmap;
    args.insert(args.begin(), "setxkbmap");
    ASSERT_EQ(xvfb.run(args), 0) << "setxkbmap failed";
    std::size_t before = observer->events().size();
    auto r = simulate_key_press(*parse_key_press_text(c.press));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(observer->wait_for(before + c.events.size(), 5s));
    auto ev = observer->events();
    ASSERT_EQ(ev.size(), before + c.events.size());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(ev[before + i].keysym, c.events[i].first) << i;
      EXPECT_EQ(ev[before + i].press, c.events[i].second) << i;
    }
  }
}

TEST_F(X11Keys, KeyMissingFromTheKeymapInjectsNothing) {
  {
    Display* d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_TRUE(d);
    ASSERT_NE(XKeysymToKeycode(d, XK_Super_L), 0);
    // the symbol may sit on several key codes; take it off all of them
    for (int i = 0; i < 256; ++i) {
      int kc = XKeysymToKeycode(d, XK_Super_L);
      if (kc == 0) break;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(d, kc, 1, &none, 1);
      XSync(d, False);
    }
    XCloseDisplay(d);
  }
  auto r = simulate_key_press(*parse_key_press_text("a+win"));
  EXPECT_FALSE(r);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(observer->events().empty());
}

TEST(X11KeysNoDisplay, FailsInsteadOfReportingSuccess) {
  std::optional<std::string> saved = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
  setenv("DISPLAY", ":987654", 1);
  auto r = simulate_key_press(*parse_key_press_text("A"));
  if (saved) {
    setenv("DISPLAY", saved->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nenhum display X disponivel");
}

}  // namespace
}  // namespace brimo
