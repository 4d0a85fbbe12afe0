/*
 * Turns a JSON value into a payload of four strings, checks it and writes an accepted one to the
 * browser log. Reading settles only shape and types; the acceptance step checks window, sizes and
 * kind, then asks the limiter. That limiter keeps one window start and one counter under a mutex,
 * and the default one is shared by the whole process.
 */
#include "browser/forwarded_diagnostics.hpp"

#include <array>

#include "browser/browser_log.hpp"

namespace brimo::browser {

namespace {

constexpr std::array<std::string_view, 5> kKinds = {"diag-dom", "diag-boot", "diag-load", "diag-heartbeat",
                                                    "diag-visibility"};
constexpr std::uint64_t kWindowMs = 10'000;
constexpr std::uint32_t kPerWindow = 8;
constexpr std::size_t kLoggedChars = 256;

// The first `n` characters (Unicode scalar values) of a UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Tested on a lead byte before it is counted, so the cut falls just before character n + 1 and
    // keeps the trailing bytes of character n. With n = 1, a two-byte letter followed by "x" gives
    // both bytes of the letter.
    if (chars == n) return s.substr(0, i);
    ++chars;
  }
  return s;
}

}  // namespace

std::expected<BrowserCapturePayload, std::string> read_capture_payload(const json& value) {
  static constexpr std::array<const char*, 4> kKeys = {"session", "username", "kind", "data"};
  std::array<std::string, 4> fields;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) return std::unexpected(std::string("missing field `") + kKeys[i] + "`");
      if (!it->is_string())
        return std::unexpected(std::string("invalid type for `") + kKeys[i] + "`, expected a string");
      fields[i] = it->get<std::string>();
    }
  } else if (value.is_array()) {
    if (value.size() != kKeys.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 4 elements");
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!value[i].is_string())
        return std::unexpected(std::string("invalid type for `") + kKeys[i] + "`, expected a string");
      fields[i] = value[i].get<std::string>();
    }
  } else {
    return std::unexpected(std::string("invalid type, expected struct BrowserCapturePayload"));
  }
  return BrowserCapturePayload{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                               std::move(fields[3])};
}

DiagnosticLimiter::DiagnosticLimiter(Clock clock) : clock_(std::move(clock)) {}

bool DiagnosticLimiter::allow() {
  std::uint64_t now = clock_();  // read before the lock, as every caller does
  std::lock_guard l(mutex_);
  // Zero means no window has opened yet. The backwards test must precede the subtraction, which is
  // unsigned and would wrap. With a window opened at 50000, a ninth call at 59999 is refused and
  // one at 60000 opens a new window.
  if (window_start_ == 0 || now < window_start_ || now - window_start_ >= kWindowMs) {
    window_start_ = now;
    count_ = 0;
  } else if (count_ >= kPerWindow) {
    // A refusal changes neither field, so repeated calls cannot prolong the window.
    return false;
  }
  ++count_;
  return true;
}

bool allow_capture_diagnostic() {
  static DiagnosticLimiter limiter(unix_time_ms);
  return limiter.allow();
}

std::expected<void, std::string> accept_capture_payload(shell::AppHandle& app, std::string_view window_label,
                                                        const BrowserCapturePayload& p,
                                                        const std::function<bool()>& allow) {
  if (window_label != kCaptureWindowLabel) return std::unexpected(std::string("janela de captura invalida"));
  // Sizes are in bytes. An empty username or empty data passes; an empty kind fails at the list
  // below.
  if (p.session.empty() || p.session.size() > 64 || p.username.size() > 64 || p.kind.size() > 24 ||
      p.data.size() > 1024)
    return std::unexpected(std::string("diagnostico de captura invalido"));
  bool known = false;
  for (auto k : kKinds) known = known || p.kind == k;
  if (!known) return std::unexpected(std::string("tipo de captura remota nao permitido"));
  // Asked last because a granted call uses up a slot: payloads refused above cost nothing.
  if (!allow()) return std::unexpected(std::string("limite de diagnostico de captura excedido"));
  std::string message = "[webview-js] " + p.kind + " ";
  message += first_chars(p.data, kLoggedChars);
  browser_log(app, message);
  return {};
}

}  // namespace brimo::browser
