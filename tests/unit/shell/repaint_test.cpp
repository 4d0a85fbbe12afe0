/*
 * Tests how window resizes turn into repaint scripts, using a clock that the test moves by hand.
 * The throttle's clock is a lambda that reads t by reference, so changing t is all it takes to let
 * time pass. Repaints are counted as scripts that reached the app's main window.
 */
#include "shell/repaint.hpp"

#include <gtest/gtest.h>

#include "unit/shell/fake_webview.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

using namespace std::chrono_literals;

TEST(RepaintOnResize, ABurstRepaintsOnItsFirstEventOnly) {
  test::FakeApp app;
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  RepaintThrottle throttle([&t] { return t; });
  // 20 resize events within 25 ms.
  std::vector<std::size_t> after;
  for (int i = 0; i < 20; ++i) {
    repaint_on_resize(app, throttle);
    after.push_back(app.main_window()->scripts().size());
    // The division is in whole milliseconds, so a step is 1 ms and the last event comes 19 ms
    // after the first, inside the 30 ms wait.
    t += 25ms / 19;
  }
  EXPECT_EQ(after.front(), 1u) << "the first resize repaints at once";
  EXPECT_EQ(after.back(), 1u);
  EXPECT_EQ(app.main_window()->scripts().front(), kRepaintScript);
  EXPECT_EQ(kRepaintScript.size(), 103u);
}

TEST(RepaintOnResize, RepaintsAgainOnce30msHavePassed) {
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  RepaintThrottle throttle([&t] { return t; });
  struct Step {
    std::chrono::milliseconds advance;
    bool repaints;
  } steps[] = {{0ms, true}, {29ms, false}, {1ms, true}, {10ms, false}, {30ms, true}, {100ms, true}};
  // The calls fall at 0, 29, 30, 40, 70 and 170 ms. The refused call at 29 must not restart the
  // wait, or the one at 30 would be refused too.
  for (const auto& s : steps) {
    t += s.advance;
    EXPECT_EQ(throttle.take(), s.repaints) << s.advance.count();
  }
}

TEST(RepaintOnResize, AClockReadingEarlierCountsAsNoTimePassed) {
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  RepaintThrottle throttle([&t] { return t; });
  EXPECT_TRUE(throttle.take());
  t -= 500ms;
  EXPECT_FALSE(throttle.take());
}

TEST(RepaintOnResize, InstalledHandlerRepaintsTheMainWindow) {
  test::FakeApp app;
  auto view = std::make_shared<test::FakeWebView>("main", true);
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  install_repaint_on_resize(*view, app, [&t] { return t; });
  view->resize();
  view->resize();
  EXPECT_EQ(app.main_window()->scripts().size(), 1u);  // the handler looks "main" up through the app
}

}  // namespace
}  // namespace brimo::shell
