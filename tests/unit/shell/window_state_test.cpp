/*
 * Tests that window geometry survives between runs, first as a file format and then through the
 * component that saves and restores a window. The component tests use a fake window whose call
 * list shows the order of the steps. Whatever was saved, and even when nothing was, restore must
 * end with the window shown and focused.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "shell/components.hpp"
#include "unit/shell/fake_webview.hpp"
#include "support/test_app.hpp"

namespace brimo::shell {
namespace {

TEST(WindowStateFile, RoundTripsEveryField) {
  test::TempDir dir;
  auto file = dir.path() / kWindowStateFile;
  WindowStates states;
  // The two records have opposite values in each of the five flags, so a flag that is not stored
  // fails in one of them. The negative x checks that positions keep their sign.
  states["main"] = WindowGeometry{1200, 800, -30, 45, true, true, false, false, true};
  states["other"] = WindowGeometry{900, 600, 0, 0, false, false, true, true, false};
  ASSERT_TRUE(write_window_states(file, states));
  auto back = read_window_states(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, states);
}

TEST(WindowStateFile, MissingFileIsNoStateAndBrokenFileAnError) {
  test::TempDir dir;
  auto file = dir.path() / kWindowStateFile;
  auto none = read_window_states(file);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  std::ofstream(file) << "{not json";
  EXPECT_FALSE(read_window_states(file));
  std::ofstream(file, std::ios::trunc) << R"({"main": {"width": "wide", "height": 700}, "ok": {"width": 900, "height": 600}})";
  auto partial = read_window_states(file);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->count("main"), 0u);  // an unusable record is skipped, the others kept
  EXPECT_EQ(partial->at("ok").width, 900);
}

TEST(WindowStateComponent, SavesOnCloseAndRestoresShownEvenWhenSavedHidden) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  WindowStateComponent ws(app);
  {
    test::FakeWebView w("main", true);
    w.geometry_ = WindowGeometry{700, 500, 10, 20, true, false, false, true, false};  // hidden, below minimum
    ws.save(w);
  }
  test::FakeWebView w("main", true);
  w.geometry_.visible = false;
  // The saved 700 by 500 is raised to the minimum of 820 by 560 given here, while x stays at 10.
  EXPECT_TRUE(ws.restore(w, 820, 560));
  // Geometry goes first, so that the window appears in its final place; show follows although the
  // saved record says hidden.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"apply_geometry", "show", "focus"}));
  EXPECT_EQ(w.geometry_.width, 820);
  EXPECT_EQ(w.geometry_.height, 560);
  EXPECT_EQ(w.geometry_.x, 10);
  EXPECT_TRUE(w.geometry_.visible);
}

TEST(WindowStateComponent, FirstStartOrNoDataDirectoryStillShowsTheWindow) {
  test::TempDir dir;
  for (bool with_dir : {true, false}) {
    test::FakeApp app(with_dir ? std::optional(dir.path()) : std::nullopt);
    WindowStateComponent ws(app);
    test::FakeWebView w("main", true);
    // false means that no saved geometry was applied, not that the window stays hidden.
    EXPECT_FALSE(ws.restore(w, 820, 560));
    EXPECT_EQ(w.calls, (std::vector<std::string>{"show", "focus"}));
    ws.save(w);  // without a data directory nothing is written, nothing fails
  }
}

}  // namespace
}  // namespace brimo::shell
