#pragma once
// What happens when a browser view's web process ends: the log line, the crash report and the
// recovery, which restarts the application once and, when the browser fails again in the restarted
// application, shows a notice instead of restarting in a loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace brimo::browser {

// Present in a process that was started by the automatic restart, whatever its value.
inline constexpr std::string_view kRecoveryVariable = "BRIMO_WEBVIEW_RECOVERY_ONCE";
inline constexpr auto kRestartDelay = std::chrono::milliseconds(750);

// One failure as the view reported it. Kind 0 is the loss of the browser process itself; WebKitGTK's
// crash and memory-limit ends of the web process are reported as that kind with WebKit's reason
// number and no exit code (WebKit gives none).
struct ProcessFailure {
  bool has_args = true;
  std::optional<std::string> kind_error;  // the kind could not be read
  std::int32_t kind = 0;
  bool has_detail = false;  // reason and exit code were asked for
  std::optional<std::int32_t> reason;
  std::optional<std::int32_t> exit_code;
};

std::string_view failure_kind_name(std::int32_t kind);
// "[webview2] PROCESS_FAILED kind=<n> (<name>)[ reason=<r>/<ok|erro> exit_code=<c>/<ok|erro>]"
std::string failure_line(const ProcessFailure& f);

struct RecoveryActions {
  std::function<void()> schedule_restart;
  std::function<void()> show_notice;
};

// The recovery state of this process: restart available, restart under way, or restart used (the
// variable was inherited). It lives in memory: the running process never changes its environment.
class BrowserRecovery {
 public:
  explicit BrowserRecovery(bool inherited) : inherited_(inherited) {}
  void on_process_failed(shell::AppHandle& app, const ProcessFailure& failure,
                         const RecoveryActions& actions);
  bool restart_pending() const { return restart_pending_; }

 private:
  bool inherited_;
  bool restart_pending_ = false;
};

// The process's recovery (main thread), with the real restart and notice.
void on_webview_process_failed(shell::AppHandle& app, const ProcessFailure& failure);

inline constexpr std::string_view kNoticeTitle = "Brimo Live — navegador interno interrompido";
std::string crash_loop_notice_text();

}  // namespace brimo::browser
