#pragma once
// The web-view crash report "webview-crash-report.json" in the application data directory: the
// record, its strict reader, its pretty and atomic writer, the choice of a suspect among the
// candidate modules and the bodies of the pending and dismiss commands.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/crash_report_record.hpp"
#include "core/json.hpp"
#include "shell/app.hpp"

namespace brimo::browser {

inline constexpr std::string_view kCrashReportName = "webview-crash-report.json";

struct Suspect {
  std::optional<std::string> app;
  std::optional<std::string> module;
  std::string confidence;  // "high", "low" or "unknown"
};
Suspect choose_suspect(const std::vector<std::string>& candidates);
// "0x" and eight upper-case hexadecimal digits of the code's 32 bits.
std::string exit_code_hex(std::int32_t code);
// The last component of a path ("/" or "\" separated); the whole text when it has none.
std::string file_name_part(std::string_view path);

std::optional<std::filesystem::path> crash_report_path(shell::AppHandle& app);
WebviewCrashReport build_crash_report(shell::AppHandle& app, std::optional<std::int32_t> reason,
                                      std::optional<std::int32_t> exit_code);
// Temporary "webview-crash-report.json.tmp", then a rename over the report; failures are silent.
void write_crash_report(shell::AppHandle& app, const WebviewCrashReport& report);
std::optional<WebviewCrashReport> read_pending_crash_report(shell::AppHandle& app);
bool dismiss_crash_report(shell::AppHandle& app, std::string_view report_id);

}  // namespace brimo::browser
