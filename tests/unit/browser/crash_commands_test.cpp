#include "browser/crash_commands.hpp"

#include <gtest/gtest.h>

#include "browser/crash_report.hpp"
#include "support/test_app.hpp"

namespace brimo::browser {
namespace {

TEST(CrashReportPageCommands, PendingAnswersTheRecordAndDismissDeletesIt) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  shell::CommandTable table;
  commands::register_browser_crash_commands(table);

  auto none = test::invoke_and_wait(table, app, "webview_crash_report_pending", json::object());
  ASSERT_TRUE(none.result && *none.result);
  EXPECT_TRUE(none.result->value().is_null());

  auto report = build_crash_report(app, 1, -1073741819);
  write_crash_report(app, report);
  auto pending = test::invoke_and_wait(table, app, "webview_crash_report_pending", json::object());
  ASSERT_TRUE(pending.result && *pending.result);
  EXPECT_EQ(pending.result->value().dump(), crash_report_text(report, false));

  // A missing or non-text id is the dispatcher's argument error; the file stays.
  for (json args : {json::object(), json{{"reportId", 5}}}) {
    auto refused = test::invoke_and_wait(table, app, "webview_crash_report_dismiss", args);
    ASSERT_TRUE(refused.result);
    EXPECT_FALSE(*refused.result) << args.dump();
  }
  auto wrong =
      test::invoke_and_wait(table, app, "webview_crash_report_dismiss", {{"reportId", report.id + "x"}});
  EXPECT_EQ(wrong.result->value(), false);
  auto right = test::invoke_and_wait(table, app, "webview_crash_report_dismiss", {{"reportId", report.id}});
  EXPECT_EQ(right.result->value(), true);
  auto again = test::invoke_and_wait(table, app, "webview_crash_report_dismiss", {{"reportId", report.id}});
  EXPECT_EQ(again.result->value(), false);
}

}  // namespace
}  // namespace brimo::browser
