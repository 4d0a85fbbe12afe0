#include "browser/crash_report.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <limits>
#include <system_error>

#include "browser/browser_log.hpp"
#include "browser/module_candidates.hpp"
#include "browser/module_watch.hpp"
#include "core/fs.hpp"

namespace brimo::browser {

namespace {

constexpr std::uintmax_t kMaxFileBytes = 1u << 20;  // one record with at most a few dozen paths

// (fragment, application), searched in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSuspects = {{
    {"rtsshooks", "RivaTuner Statistics Server / MSI Afterburner"},
    {"gameoverlayrenderer", "Steam Overlay"},
    {"discordhook", "Discord Overlay"},
    {"nvspcap", "NVIDIA Overlay / GeForce Experience"},
    {"nahimic", "Nahimic / Sonic Studio"},
    {"ss2", "Sonic Studio"},
    {"overwolf", "Overwolf"},
    {"obs-hook", "OBS game capture"},
    {"reshade", "ReShade"},
    {"specialk", "Special K"},
    {"dxtory", "Dxtory"},
    {"fraps", "Fraps"},
}};
constexpr std::string_view kUnknownApp = "Software externo não identificado";

}  // namespace

std::string exit_code_hex(std::int32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return buf;
}

std::string file_name_part(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  auto at = p.find_last_of("/\\");
  std::string_view name = at == std::string_view::npos ? p : p.substr(at + 1);
  if (name.empty() || name == "." || name == ".." || (name.size() == 2 && name[1] == ':'))
    return std::string(path);
  return std::string(name);
}

Suspect choose_suspect(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return {std::nullopt, std::nullopt, "unknown"};
  for (const auto& c : candidates) {
    std::string lower = ascii_lower(c);
    for (const auto& [fragment, app] : kSuspects)
      if (lower.find(fragment) != std::string::npos) return {std::string(app), file_name_part(c), "high"};
  }
  return {std::string(kUnknownApp), file_name_part(candidates.front()), "low"};
}

std::optional<std::filesystem::path> crash_report_path(shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  return *dir / kCrashReportName;
}

WebviewCrashReport build_crash_report(shell::AppHandle& app, std::optional<std::int32_t> reason,
                                      std::optional<std::int32_t> exit_code) {
  WebviewCrashReport r;
  r.candidate_modules = latest_candidate_modules();
  Suspect s = choose_suspect(r.candidate_modules);
  r.suspected_app = s.app;
  r.suspected_module = s.module;
  r.confidence = s.confidence;
  if (auto log = main_log_path(app)) r.diagnostic_log_path = log->string();
  r.timestamp_ms = unix_time_ms();
  r.id = u128_text(r.timestamp_ms) + "-" + std::to_string(static_cast<unsigned long>(::getpid()));
  r.app_version = app.info().version;
  r.operating_system = "linux-" + std::string(build_arch());
  r.browser_pid = watched_browser_pid();
  r.process_kind = "browser-process-exited";
  r.recovery = "automatic-app-restart";
  r.reason_code = reason;
  r.exit_code = exit_code;
  if (exit_code) r.exit_code_hex = exit_code_hex(*exit_code);
  return r;
}

void write_crash_report(shell::AppHandle& app, const WebviewCrashReport& report) {
  auto path = crash_report_path(app);
  if (!path) return;
  fs::WriteOptions options;
  options.temp_suffix = ".tmp";  // "webview-crash-report.json.tmp"
  options.unique_temp = false;   // one writer: the main thread
  (void)fs::write_atomic(*path, crash_report_text(report, true), options);
}

std::optional<WebviewCrashReport> read_pending_crash_report(shell::AppHandle& app) {
  auto path = crash_report_path(app);
  if (!path) return std::nullopt;
  auto bytes = fs::read_file(*path, kMaxFileBytes);
  if (!bytes) return std::nullopt;
  auto report = read_crash_report(*bytes);
  if (!report) return std::nullopt;
  return std::move(*report);
}

bool dismiss_crash_report(shell::AppHandle& app, std::string_view report_id) {
  auto path = crash_report_path(app);
  if (!path) return false;
  auto bytes = fs::read_file(*path, kMaxFileBytes);
  if (!bytes) return false;
  auto report = read_crash_report(*bytes);
  if (!report || report->id != report_id) return false;
  std::error_code ec;
  return std::filesystem::remove(*path, ec) && !ec;
}

}  // namespace brimo::browser
