#pragma once
// The small diagnostic events that the capture window's page reports about itself: the payload, the
// rules it must meet, the process-wide limit of 8 per 10 s and the log line it becomes.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/app.hpp"

namespace brimo::browser {

inline constexpr std::string_view kCaptureWindowLabel = "tiktok-capture";

struct BrowserCapturePayload {
  std::string session;
  std::string username;
  std::string kind;
  std::string data;
  bool operator==(const BrowserCapturePayload&) const = default;
};

// The argument "payload": an object with the four strings (other keys ignored) or an array of exactly
// four strings in the order session, username, kind, data. The error is the binding's reason.
std::expected<BrowserCapturePayload, std::string> read_capture_payload(const json& value);

// A fixed window of 10,000 ms that admits 8 calls; a clock that goes back opens a new window.
class DiagnosticLimiter {
 public:
  using Clock = std::function<std::uint64_t()>;  // milliseconds since 1970
  explicit DiagnosticLimiter(Clock clock);
  bool allow();

 private:
  Clock clock_;
  std::mutex mutex_;
  std::uint64_t window_start_ = 0;
  std::uint32_t count_ = 0;
};

// The process's limiter, on the system clock.
bool allow_capture_diagnostic();

// The acceptance rules in their order; the limiter is asked last. On success the payload is logged
// as "[webview-js] <kind> <first 256 characters of data>"; a refusal is one of the plain texts
// "janela de captura invalida", "diagnostico de captura invalido", "tipo de captura remota nao
// permitido", "limite de diagnostico de captura excedido".
std::expected<void, std::string> accept_capture_payload(
    shell::AppHandle& app, std::string_view window_label, const BrowserCapturePayload& payload,
    const std::function<bool()>& allow = allow_capture_diagnostic);

}  // namespace brimo::browser
