/*
 * Checks how the app reacts when its web view breaks, in two ways. A failed process goes to
 * BrowserRecovery, which logs it and, when the browser process itself is lost, writes a crash
 * report and either restarts the app or shows a notice. A blank page is found by numbered probes,
 * whose results go to handle_main_probe_result and may lead to a reload or a navigation. The
 * actions are callbacks that only count here, and the results are read back from the log and the
 * report in a temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "browser/crash_report.hpp"
#include "browser/main_webview.hpp"
#include "browser/module_watch.hpp"
#include "browser/process_failure.hpp"
#include "support/test_app.hpp"

namespace brimo::browser {
namespace {

namespace fs = std::filesystem;

// The messages of the log lines written so far (what follows the bracketed header).
std::vector<std::string> logged(const fs::path& dir) {
  // If the log was never written the stream fails to open and the list comes back empty.
  std::ifstream in(dir / "browser-capture.log");
  std::vector<std::string> out;
  // Cuts at the first end of a header, so the same characters later in a message are kept.
  for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(")] ") + 3));
  return out;
}

class HealthTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Declared after dir because it is built from the folder's path; the reverse order of
  // destruction also lets the app go before its folder.
  test::FakeApp app{dir.path()};
  int restarts = 0, notices = 0;
  // The callbacks count into this fixture, which is built anew for each test, so the counters
  // start at 0 every time.
  RecoveryActions actions{[this] { ++restarts; }, [this] { ++notices; }};
};

TEST_F(HealthTest, FailureLines) {
  struct Case {
    ProcessFailure f;
    std::string want;
  } cases[] = {
      {{true, std::nullopt, 1, true, 3, -1073741819},
       "[webview2] PROCESS_FAILED kind=1 (render-process-exited) reason=3/ok exit_code=-1073741819/ok"},
      {{true, std::nullopt, 12, false, std::nullopt, std::nullopt},
       "[webview2] PROCESS_FAILED kind=12 (unknown)"},
      {{true, std::nullopt, 0, true, 1, std::nullopt},
       "[webview2] PROCESS_FAILED kind=0 (browser-process-exited) reason=1/ok exit_code=0/erro"},
      {{true, std::nullopt, 9, false, std::nullopt, std::nullopt},
       "[webview2] PROCESS_FAILED kind=9 (unknown-process-exited)"},
  };
  // A missing exit code is written as 0 with "erro" in place of "ok". Where the fourth field is
  // false, the reason and exit code are left out altogether, and a kind without a name, like 12,
  // is logged as unknown.
  for (const auto& c : cases) EXPECT_EQ(failure_line(c.f), c.want);
}

TEST_F(HealthTest, OnlyABrowserProcessLossReportsAndRecovers) {
  BrowserRecovery fresh(false);
  fresh.on_process_failed(app, {true, std::nullopt, 1, true, 3, -5}, actions);
  // Kind 0 stands for the browser process, but with the first field false there are no details to
  // go by, so it must not count as a loss.
  fresh.on_process_failed(app, {false, std::nullopt, 0, false, std::nullopt, std::nullopt}, actions);
  EXPECT_FALSE(fs::exists(dir.path() / "webview-crash-report.json"));
  EXPECT_EQ(restarts, 0);

  fresh.on_process_failed(app, {true, std::nullopt, 0, true, 0, std::nullopt}, actions);
  EXPECT_EQ(restarts, 1);
  auto first = read_pending_crash_report(app);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reason_code, 0);
  // The missing code stays absent in the report, although the log line shows it as 0/erro. A
  // reason of 0, on the other hand, is a real value and is kept.
  EXPECT_FALSE(first->exit_code);
  EXPECT_EQ(first->recovery, "automatic-app-restart");
  // Only the prefix is compared, since the rest depends on the machine running the test.
  EXPECT_EQ(first->operating_system.substr(0, 6), "linux-");

  // A second loss while the restart is under way: a newer report, no notice, no second restart.
  fresh.on_process_failed(app, {true, std::string("E_FAIL"), 0, false, std::nullopt, std::nullopt}, actions);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(read_pending_crash_report(app));

  auto lines = logged(dir.path());
  std::vector<std::string> want = {
      "[webview2] PROCESS_FAILED kind=1 (render-process-exited) reason=3/ok exit_code=-5/ok",
      "[webview2] PROCESS_FAILED sem detalhes",
      "[webview2] PROCESS_FAILED kind=0 (browser-process-exited) reason=0/ok exit_code=0/erro",
      "[main-recovery] browser process morreu; reinicio controlado agendado",
      "[webview2] PROCESS_FAILED detalhe indisponivel: E_FAIL",
      "[main-recovery] browser process morreu de novo; reinicio ja agendado",
  };
  // The whole log is compared, so an extra line or another order fails too. The first two failures
  // give one line each, the two browser losses two each.
  EXPECT_EQ(lines, want);
}

TEST_F(HealthTest, TheRestartedProcessShowsTheNoticeInsteadOfRestarting) {
  BrowserRecovery restarted(true);
  restarted.on_process_failed(app, {true, std::nullopt, 0, false, std::nullopt, std::nullopt}, actions);
  restarted.on_process_failed(app, {true, std::nullopt, 0, false, std::nullopt, std::nullopt}, actions);
  EXPECT_EQ(restarts, 0);
  // Each loss shows the notice again; unlike the restart, it is not limited to the first one.
  EXPECT_EQ(notices, 2);
  auto r = read_pending_crash_report(app);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->recovery, "automatic-app-restart");
  EXPECT_FALSE(r->reason_code);
  EXPECT_EQ(logged(dir.path()).back(),
            "[main-recovery] segundo browser crash; restart bloqueado para evitar loop");
  EXPECT_NE(crash_loop_notice_text().find("\n\nO relatório técnico foi salvo."), std::string::npos);
}

TEST_F(HealthTest, ProbeRecoversABlankPageOnProbesTwoToFourOnly) {
  int reloads = 0;
  std::vector<std::string> navigations;
  bool ours = true;
  // The callbacks hold references, so changing `ours` further down changes the answer of a
  // recovery already built. The comma counts the call first and then returns "ok".
  ProbeRecovery recovery{[&] { return ours; }, [&] { return ++reloads, std::string("ok"); },
                         [&](const std::string& a) { return navigations.push_back(a), std::string("ok"); }};
  // A count of -1 means there is no root element at all, which is what makes a page blank; 0 means
  // that the root is there but empty, and that alone leads to no reload.
  std::string blank = probe_answer_text(R"({"ready":"complete","rootChildren":-1,"bodyChildren":0})");
  std::string empty_root = probe_answer_text(R"({"ready":"complete","rootChildren":0,"bodyChildren":1})");
  ASSERT_NE(blank.find(kBlankPageMarker), std::string::npos);
  for (int probe = 1; probe <= 5; ++probe)
    handle_main_probe_result(app, probe, std::nullopt, "ok", blank, recovery);
  // Five blank answers, but only probes 2, 3 and 4 act on them.
  EXPECT_EQ(reloads, 3);
  handle_main_probe_result(app, 2, std::nullopt, "ok", empty_root, recovery);
  handle_main_probe_result(app, 3, std::nullopt, "erro: falhou", "", recovery);
  EXPECT_EQ(reloads, 3);
  // With an address given, the page is sent there instead of being reloaded, so the reload count
  // stays at 3.
  handle_main_probe_result(app, 4, std::string("http://localhost:5173/"), "ok", blank, recovery);
  EXPECT_EQ(navigations, std::vector<std::string>{"http://localhost:5173/"});
  ours = false;  // a page of another origin is never reloaded
  handle_main_probe_result(app, 2, std::nullopt, "ok", blank, recovery);
  EXPECT_EQ(reloads, 3);

  auto lines = logged(dir.path());
  // Five probes with three recoveries, then two probes without one, then the navigation and the
  // foreign page with two lines each: 14 in all.
  ASSERT_EQ(lines.size(), 5u + 3u + 2u + 2u + 2u);
  EXPECT_EQ(lines[0], "[main-probe #1] result=ok state=" + blank);
  // A recovery is logged ahead of its own probe line. Probe 1 takes index 0, probes 2 to 4 take 1
  // to 6 in pairs, probe 5 takes 7, and the two without recovery 8 and 9.
  EXPECT_EQ(lines[1], "[main-recovery #2] #root ausente; Reload -> ok");
  EXPECT_EQ(lines[10], "[main-recovery #4] #root ausente; Navigate(http://localhost:5173/) -> ok");
  EXPECT_EQ(lines[9], "[main-probe #3] result=erro: falhou state=");

  // A long answer is logged with its first 1000 bytes, never half a character.
  std::string long_answer = "x" + std::string(1500, 'y');
  handle_main_probe_result(app, 7, std::nullopt, "ok", long_answer, recovery);
  EXPECT_EQ(logged(dir.path()).back(), "[main-probe #7] result=ok state=" + long_answer.substr(0, 1000));
  // The é is two bytes in UTF-8, so the text has 1001 and a cut at 1000 would fall inside it. Both
  // bytes go, leaving 999.
  std::string accents = std::string(999, 'a') + "é";
  handle_main_probe_result(app, 8, std::nullopt, "ok", accents, recovery);
  EXPECT_EQ(logged(dir.path()).back(), "[main-probe #8] result=ok state=" + std::string(999, 'a'));
}

TEST(MainProbeExpression, IsTheDocumentedOneWithoutQuotes) {
  // The expression is pasted into a JSON string without escaping, so one double quote would end
  // that string early.
  EXPECT_EQ(kMainProbeExpression.find('"'), std::string_view::npos);
  // With its request wrapper it is the 387 bytes the probe protocol carries.
  std::string params =
      R"({"expression":")" + std::string(kMainProbeExpression) + R"(","returnByValue":true})";
  // The wrapper takes 38 bytes, which leaves 349 for the expression; any edit to it changes this
  // sum.
  EXPECT_EQ(params.size(), 387u);
}

}  // namespace
}  // namespace brimo::browser
