/*
 * Turns a failure reported by a browser view into a log line and, when the browser process itself
 * is lost, into a crash report and a recovery decision. BrowserRecovery decides and acts only
 * through the two callbacks it is given; on_webview_process_failed supplies the real ones and
 * keeps the one instance whose state lasts across failures. That state has no lock, so the calls
 * must stay on one thread.
 */
#include "browser/process_failure.hpp"

#include <cstdlib>

#include "browser/browser_log.hpp"
#include "browser/crash_report.hpp"
#include "core/runtime.hpp"
#include "platform/app_restart.hpp"
#include "platform/notice_dialog.hpp"

namespace brimo::browser {

namespace {

// The reference is held across the delay, so the application handle must outlive it. The variable
// passed on makes the next process start as inherited, which is what limits automatic restarts to
// one.
runtime::awaitable<void> restart_after_browser_crash(shell::AppHandle& app) {
  co_await runtime::sleep_for(kRestartDelay);
  browser_log(app, "[main-recovery] solicitando restart do app");
  platform::request_app_restart({std::string(kRecoveryVariable) + "=1"});
}

// The suffix tells a real zero from a missing value: a reading of 0 gives "0/ok", none gives
// "0/erro".
std::string read_status(const std::optional<std::int32_t>& v) {
  return std::to_string(v.value_or(0)) + (v ? "/ok" : "/erro");
}

}  // namespace

std::string_view failure_kind_name(std::int32_t kind) {
  static constexpr std::string_view kNames[] = {
      "browser-process-exited",      "render-process-exited",       "render-process-unresponsive",
      "frame-render-process-exited", "utility-process-exited",      "sandbox-helper-process-exited",
      "gpu-process-exited",          "ppapi-plugin-process-exited", "ppapi-broker-process-exited",
      "unknown-process-exited"};
  // The kind indexes the table directly, so this check must match its ten entries: 9 gives
  // "unknown-process-exited", 10 gives "unknown".
  if (kind < 0 || kind > 9) return "unknown";
  return kNames[kind];
}

std::string failure_line(const ProcessFailure& f) {
  std::string line = "[webview2] PROCESS_FAILED kind=" + std::to_string(f.kind) + " (" +
                     std::string(failure_kind_name(f.kind)) + ")";
  if (f.has_detail) line += " reason=" + read_status(f.reason) + " exit_code=" + read_status(f.exit_code);
  return line;
}

void BrowserRecovery::on_process_failed(shell::AppHandle& app, const ProcessFailure& f,
                                        const RecoveryActions& actions) {
  if (!f.has_args) {
    browser_log(app, "[webview2] PROCESS_FAILED sem detalhes");
    return;
  }
  std::int32_t kind = f.kind;
  std::optional<std::int32_t> reason = f.reason, exit_code = f.exit_code;
  if (f.kind_error) {
    // An unreadable kind is handled as the loss of the browser process, with nothing else known.
    browser_log(app, "[webview2] PROCESS_FAILED detalhe indisponivel: " + *f.kind_error);
    // Clearing both values makes the report show them as missing, even if the failure carried
    // some.
    kind = 0;
    reason.reset();
    exit_code.reset();
  } else {
    browser_log(app, failure_line(f));
  }
  // Failures of other kinds end here, with the log line as their only trace.
  if (kind != 0) return;

  // The report is written before the decision, so a refused restart still leaves one.
  write_crash_report(app, build_crash_report(app, reason, exit_code));
  if (restart_pending_) {
    // The restart already scheduled will end this process; no notice claims that it failed again.
    browser_log(app, "[main-recovery] browser process morreu de novo; reinicio ja agendado");
    return;
  }
  if (inherited_) {
    browser_log(app, "[main-recovery] segundo browser crash; restart bloqueado para evitar loop");
    if (actions.show_notice) actions.show_notice();
    return;
  }
  // Set before the callback runs and not reset afterwards, so another loss during the delay takes
  // the pending branch above and cannot schedule a second restart.
  restart_pending_ = true;
  browser_log(app, "[main-recovery] browser process morreu; reinicio controlado agendado");
  if (actions.schedule_restart) actions.schedule_restart();
}

std::string crash_loop_notice_text() {
  return "O navegador interno falhou novamente, então o Brimo evitou outro reinício automático para não "
         "entrar em um "
         "ciclo.\n\nO relatório técnico foi salvo. Feche e abra o Brimo novamente: o aviso completo "
         "aparecerá com o "
         "botão “Copiar erro”, para você enviar ao suporte da Brimo ou a um desenvolvedor.";
}

void on_webview_process_failed(shell::AppHandle& app, const ProcessFailure& failure) {
  // Read once, at the first failure, on the main thread: the variable only ever comes from the parent.
  static BrowserRecovery recovery(std::getenv(std::string(kRecoveryVariable).c_str()) != nullptr);
  RecoveryActions actions;
  actions.schedule_restart = [&app] {
    runtime::spawn(restart_after_browser_crash(app), "restart_after_browser_crash");
  };
  actions.show_notice = [] {
    platform::show_error_notice(std::string(kNoticeTitle), crash_loop_notice_text());
  };
  recovery.on_process_failed(app, failure, actions);
}

}  // namespace brimo::browser
