#pragma once
// The translatable failure record every command answers with, and its "BRIMO_I18N:" text form.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.hpp"

namespace brimo {

inline constexpr std::string_view kUiMessagePrefix = "BRIMO_I18N:";
inline constexpr std::string_view kUiMessageKind = "brimo.ui-message";
// Used in place of any record that cannot be encoded.
inline constexpr std::string_view kFallbackRecordJson =
    R"({"kind":"brimo.ui-message","schemaVersion":1,"code":"rust.error.operationFailed","params":{},"fallback":"The operation could not be completed."})";

struct UiMessage {
  std::string code;
  json params = json::object();
  std::string fallback;
  std::optional<std::string> debug_id;
};

UiMessage new_ui_message(std::string code, std::string fallback, const json& params = json::object());
std::string encode_ui_message(const UiMessage& message);
std::string ui_message_text(std::string code, std::string fallback, const json& params = json::object());

// Renders a cause to text for the standard-error line.
std::string render_cause(std::string_view text);
std::string render_cause(const std::error_code& ec);
std::string render_cause(const std::exception& e);

// Failure that wraps a lower-level cause: makes a debug id and writes the cause (masked, one line) to stderr.
std::string ui_error_text(std::string code, std::string fallback, const json& params, std::string_view cause);

template <class Cause>
std::string ui_error(std::string code, std::string fallback, const json& params, const Cause& cause) {
  return ui_error_text(std::move(code), std::move(fallback), params, render_cause(cause));
}
inline std::string ui_error(std::string code, std::string fallback, const json& params, const char* cause) {
  return ui_error_text(std::move(code), std::move(fallback), params, cause);
}
inline std::string ui_error(std::string code, std::string fallback, const json& params, const std::string& cause) {
  return ui_error_text(std::move(code), std::move(fallback), params, cause);
}

std::string ensure_ui_message(std::string error, std::string code, std::string fallback);
bool is_valid_message_code(std::string_view code);
json sanitize_message_params(const json& params);
// The record of a valid ui-message text, or nothing.
std::optional<json> parse_ui_message_text(std::string_view text);

namespace ui_message_detail {
// Hooks for tests: the clock and the sink of the stderr line.
using Clock = std::function<std::chrono::system_clock::time_point()>;
using Sink = std::function<void(std::string_view line)>;
void set_clock(Clock clock);
void set_sink(Sink sink);
void reset_hooks();
std::string make_debug_id(std::chrono::system_clock::time_point now, std::uint64_t counter);
}  // namespace ui_message_detail

}  // namespace brimo
