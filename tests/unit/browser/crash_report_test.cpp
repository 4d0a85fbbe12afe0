#include "browser/crash_report.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "browser/module_watch.hpp"
#include "support/test_app.hpp"

namespace brimo::browser {
namespace {

namespace fs = std::filesystem;

WebviewCrashReport sample() {
  WebviewCrashReport r;
  r.id = "1700000000123-4242";
  r.timestamp_ms = 1700000000123;
  r.app_version = "0.2.44";
  r.operating_system = "linux-x86_64";
  r.browser_pid = 31337;
  r.process_kind = "browser-process-exited";
  r.reason_code = 0;
  r.exit_code = -1073741819;
  r.exit_code_hex = "0xC0000005";
  r.suspected_app = "Software externo não identificado";
  r.suspected_module = "libhook.so";
  r.confidence = "low";
  r.candidate_modules = {"/opt/hook/libhook.so", "/home/u/.local/lib/libx \"q\".so"};
  r.diagnostic_log_path = "/home/u/.local/share/app/browser-capture.log";
  r.recovery = "automatic-app-restart";
  return r;
}

// Made by Python's json.dumps(report, indent=2, ensure_ascii=False).
constexpr std::string_view kGolden = R"({
  "id": "1700000000123-4242",
  "timestampMs": 1700000000123,
  "appVersion": "0.2.44",
  "operatingSystem": "linux-x86_64",
  "browserPid": 31337,
  "processKind": "browser-process-exited",
  "reasonCode": 0,
  "exitCode": -1073741819,
  "exitCodeHex": "0xC0000005",
  "suspectedApp": "Software externo não identificado",
  "suspectedModule": "libhook.so",
  "confidence": "low",
  "candidateModules": [
    "/opt/hook/libhook.so",
    "/home/u/.local/lib/libx \"q\".so"
  ],
  "diagnosticLogPath": "/home/u/.local/share/app/browser-capture.log",
  "recovery": "automatic-app-restart"
})";

// The sample's object text with one member replaced (`value` empty: the member left out).
std::string with(std::string_view key, std::string_view value) {
  ordered_json j = ordered_json::parse(kGolden);
  std::string text = "{";
  bool first = true;
  for (auto& [k, v] : j.items()) {
    std::string member = k == key ? std::string(value) : v.dump();
    if (member.empty()) continue;
    if (!first) text += ",";
    first = false;
    text += "\"" + k + "\":" + member;
  }
  return text + "}";
}

TEST(CrashReportFile, WritesTheGoldenTextAndReadsItBack) {
  EXPECT_EQ(crash_report_text(sample(), true), kGolden);
  auto back = read_crash_report(kGolden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());
  // Compact form, and an empty list written as [].
  auto r = sample();
  r.candidate_modules.clear();
  EXPECT_NE(crash_report_text(r, true).find("\"candidateModules\": [],"), std::string::npos);
  std::string compact = crash_report_text(r, false);
  EXPECT_TRUE(compact.starts_with(R"({"id":"1700000000123-4242","timestampMs":1700000000123,"appVersion")"))
      << compact;
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(read_crash_report(compact), r);
}

TEST(CrashReportReader, FieldRules) {
  struct Case {
    std::string text;
    bool ok;
    const char* why;
  } cases[] = {
      {with("reasonCode", "null"), true, "nullable code"},
      {with("reasonCode", ""), true, "optional key missing"},
      {with("recovery", ""), false, "required key missing"},
      {with("recovery", "null"), false, "required key null"},
      {with("browserPid", "-1"), false, "negative pid"},
      {with("browserPid", "4294967295"), true, "largest pid"},
      {with("browserPid", "4294967296"), false, "pid past 32 bits"},
      {with("browserPid", "12.0"), false, "fraction"},
      {with("browserPid", "\"12\""), false, "number as string"},
      {with("timestampMs", "1.7e12"), false, "exponent"},
      {with("timestampMs", "340282366920938463463374607431768211455"), true, "largest 128-bit"},
      {with("timestampMs", "340282366920938463463374607431768211456"), false, "past 128 bits"},
      {with("timestampMs", "-5"), false, "negative timestamp"},
      {with("timestampMs", "012"), false, "leading zero"},
      {with("exitCode", "-2147483648"), true, "smallest 32-bit code"},
      {with("exitCode", "-2147483649"), false, "code past 32 bits"},
      {with("exitCode", "2147483648"), false, "code past 32 bits, positive"},
      {with("exitCode", "-0"), true, "minus zero"},
      {with("candidateModules", "[]"), true, "empty list"},
      {with("candidateModules", "[\"a\",1]"), false, "list with a number"},
      {with("candidateModules", "[[\"a\"]]"), false, "nested list"},
      {with("candidateModules", "\"a\""), false, "list as string"},
      {with("confidence", "[]"), false, "text as list"},
      {with("suspectedApp", "{}"), false, "text as object"},
      {with("id", "\"\""), true, "empty id"},
      {with("zz", ""), true, "baseline"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_crash_report(c.text).has_value(), c.ok) << c.why << ": " << c.text;

  std::string base = with("zz", "");
  std::string body = base.substr(1);  // without its opening brace
  struct Doc {
    std::string text;
    bool ok;
    const char* why;
  } docs[] = {
      {"{\"extra\":{\"a\":[1,{\"b\":null}]}," + body, true, "unknown key with an object"},
      {"{\"id\":\"x\"," + body, false, "duplicate key"},
      {"{\"Id\":\"x\"," + body, true, "keys are case-sensitive: Id is unknown"},
      {" \t\r\n" + base + " \n", true, "white space around"},
      {base + "x", false, "text after the value"},
      {base + "{}", false, "second value"},
      {"\xEF\xBB\xBF" + base, false, "byte-order mark"},
      {"", false, "empty"},
      {base.substr(0, base.size() - 1), false, "truncated"},
      {"null", false, "null document"},
  };
  for (const auto& d : docs) EXPECT_EQ(read_crash_report(d.text).has_value(), d.ok) << d.why;

  // Nesting: the report itself is level 1, so an unknown value may open 127 more levels, not 128.
  auto nested = [&](int levels) {
    return "{\"deep\":" + std::string(levels, '[') + std::string(levels, ']') + "," + body;
  };
  EXPECT_TRUE(read_crash_report(nested(127)));
  EXPECT_FALSE(read_crash_report(nested(128)));
}

TEST(CrashReportReader, ArrayForm) {
  ordered_json j = ordered_json::parse(kGolden);
  ordered_json arr = ordered_json::array();
  for (auto& [k, v] : j.items()) arr.push_back(v);
  auto r = read_crash_report(arr.dump());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, sample());
  arr[6] = nullptr;  // reasonCode
  ASSERT_TRUE(read_crash_report(arr.dump()));
  EXPECT_FALSE(read_crash_report(arr.dump())->reason_code);
  ordered_json short_ = arr;
  short_.erase(short_.size() - 1);
  EXPECT_FALSE(read_crash_report(short_.dump()));
  ordered_json long_ = arr;
  long_.push_back("extra");
  EXPECT_FALSE(read_crash_report(long_.dump()));
  ordered_json wrong = arr;
  wrong[4] = "31337";
  EXPECT_FALSE(read_crash_report(wrong.dump()));
}

TEST(CrashReportSuspect, TableOrderAndFallbacks) {
  struct Case {
    std::vector<std::string> candidates;
    std::optional<std::string> app, module;
    std::string confidence;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, "unknown"},
      {{"/opt/x/RTSSHooks64.so"}, "RivaTuner Statistics Server / MSI Afterburner", "RTSSHooks64.so", "high"},
      {{"/opt/Overwolf/lib/helper.so"}, "Overwolf", "helper.so", "high"},
      {{"/opt/nahimic/ss2svc.so"}, "Nahimic / Sonic Studio", "ss2svc.so", "high"},
      {{"/opt/a/fraps.so", "/opt/b/rtsshooks.so"}, "Fraps", "fraps.so", "high"},
      {{"/opt/a/plain.so", "/opt/b/other.so"}, "Software externo não identificado", "plain.so", "low"},
      {{"C:\\Tools\\ReShade64.dll"}, "ReShade", "ReShade64.dll", "high"},
  };
  for (const auto& c : cases) {
    Suspect s = choose_suspect(c.candidates);
    EXPECT_EQ(s.app, c.app);
    EXPECT_EQ(s.module, c.module);
    EXPECT_EQ(s.confidence, c.confidence);
  }
  EXPECT_EQ(exit_code_hex(-1073741819), "0xC0000005");
  EXPECT_EQ(exit_code_hex(1), "0x00000001");
  EXPECT_EQ(exit_code_hex(-1), "0xFFFFFFFF");
}

TEST(CrashReportCommands, BuildWritePendingAndDismiss) {
  test::TempDir dir;
  test::FakeApp app(dir.path() / "data");
  detail::set_watch_state(4321, {"/opt/overlay/libobs-hook.so"});
  auto built = build_crash_report(app, 0, std::nullopt);
  EXPECT_EQ(built.id, std::to_string(static_cast<std::uint64_t>(built.timestamp_ms)) + "-" +
                          std::to_string(::getpid()));
  EXPECT_EQ(built.browser_pid, 4321u);
  EXPECT_EQ(built.suspected_app, "OBS game capture");
  EXPECT_EQ(built.confidence, "high");
  EXPECT_FALSE(built.exit_code_hex);
  EXPECT_EQ(built.diagnostic_log_path, (dir.path() / "data" / "browser-capture.log").string());
  detail::set_watch_state(0, {});

  EXPECT_FALSE(read_pending_crash_report(app));
  write_crash_report(app, built);
  auto path = dir.path() / "data" / "webview-crash-report.json";
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "webview-crash-report.json.tmp"));
  ASSERT_EQ(read_pending_crash_report(app), built);

  // A newer report replaces the pending one; a late dismiss of the old id keeps the new one.
  auto newer = built;
  newer.id = "9-9";
  write_crash_report(app, newer);
  EXPECT_FALSE(dismiss_crash_report(app, built.id));
  EXPECT_FALSE(dismiss_crash_report(app, "9-9 "));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(dismiss_crash_report(app, "9-9"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(dismiss_crash_report(app, "9-9"));

  // An unreadable report is never answered nor deleted.
  auto broken = sample();
  broken.id = "AbC";
  test::put(path, with("recovery", "").replace(7, 18, "AbC"));  // the sample without "recovery", id AbC
  EXPECT_FALSE(read_pending_crash_report(app));
  EXPECT_FALSE(dismiss_crash_report(app, "AbC"));
  EXPECT_TRUE(fs::exists(path));
  test::put(path, crash_report_text(broken, true));
  EXPECT_FALSE(dismiss_crash_report(app, "abc"));  // ids compare byte for byte
  EXPECT_TRUE(dismiss_crash_report(app, "AbC"));

  test::FakeApp homeless;
  EXPECT_FALSE(read_pending_crash_report(homeless));
  EXPECT_FALSE(dismiss_crash_report(homeless, "x"));
}

TEST(CrashReportCommands, AReaderNeverSeesAPartialReport) {
  test::TempDir dir;
  test::FakeApp app(dir.path());
  auto a = sample();
  auto b = sample();
  b.id = "2-2";
  b.candidate_modules.assign(16, std::string(200, 'm'));  // a longer file than a's
  write_crash_report(app, a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) write_crash_report(app, i % 2 ? a : b);
    stop = true;
  });
  int reads = 0, bad = 0;
  while (!stop) {
    auto r = read_pending_crash_report(app);
    ++reads;
    if (!r || (r->id != a.id && r->id != b.id)) ++bad;
  }
  writer.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace brimo::browser
