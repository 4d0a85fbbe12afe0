#pragma once
// The web-view crash report as a record: its strict reader and its two JSON forms. Nothing here
// touches a file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brimo::browser {

using uint128 = unsigned __int128;

struct WebviewCrashReport {
  std::string id;
  uint128 timestamp_ms = 0;
  std::string app_version;
  std::string operating_system;
  std::uint32_t browser_pid = 0;
  std::string process_kind;
  std::optional<std::int32_t> reason_code;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> exit_code_hex;
  std::optional<std::string> suspected_app;
  std::optional<std::string> suspected_module;
  std::string confidence;
  std::vector<std::string> candidate_modules;
  std::optional<std::string> diagnostic_log_path;
  std::string recovery;
  bool operator==(const WebviewCrashReport&) const = default;
};

// One JSON value (object, or array of the fifteen fields in order) with only JSON white space around
// it, nesting of at most 128 levels, no field twice, exact types and integer widths.
std::expected<WebviewCrashReport, std::string> read_crash_report(std::string_view bytes);

// The file form (two-space indentation, no final line feed) and the compact form of the answer.
std::string crash_report_text(const WebviewCrashReport& r, bool pretty);
ordered_json crash_report_json(const WebviewCrashReport& r);

// The decimal digits of a 128-bit number.
std::string u128_text(uint128 v);

}  // namespace brimo::browser
