#include "browser/main_webview.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "browser/browser_log.hpp"
#include "browser/module_watch.hpp"
#include "browser/process_failure.hpp"
#include "core/runtime.hpp"
#include "core/test_hooks.hpp"
#include "platform/proc_scan.hpp"
#include "platform/web_process.hpp"
#include "shell/webview_window.hpp"

namespace brimo::browser {

// The "??" of the nullish operator is split across literals so that no "??-" trigraph is read.
const std::string_view kMainProbeExpression =
    "JSON.stringify({ready:document.readyState,visibility:document.visibilityState,rootChildren:document."
    "getElementById('root')?.childElementCount?"
    "?-1,bodyChildren:document.body?.childElementCount?"
    "?-1,location:("
    "location.origin+location.pathname).slice(0,240),fallbackText:document.getElementById('root')?null:("
    "document."
    "body?.innerText||'').slice(0,160)})";

namespace {

constexpr std::size_t kLoggedAnswerBytes = 1000;

std::chrono::milliseconds probe_interval() {
#if BRIMO_TEST_HOOKS
  if (const char* v = std::getenv("BRIMO_TEST_MAIN_PROBE_INTERVAL_MS")) {
    long ms = std::strtol(v, nullptr, 10);
    if (ms > 0 && ms <= 60'000) return std::chrono::milliseconds(ms);
  }
#endif
  return kMainProbeInterval;
}

// The first `n` bytes of a text, not cutting a UTF-8 character in two.
std::string_view first_bytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The view's web process may change with a navigation: the newest one below this process is watched.
void watch_current_web_process(shell::AppHandle& app) {
  boost::asio::post(runtime::blocking_pool(), [&app] {
    auto found = platform::web_process_descendants(static_cast<std::uint32_t>(::getpid()));
    if (found.empty())
      browser_log(
          app,
          "[module-watch] BrowserProcessId indisponivel: nenhum WebKitWebProcess entre os processos do app");
    else
      watch_browser_modules(app, found.front());
  });
}

void run_main_probe(shell::AppHandle& app, const std::shared_ptr<shell::Window>& main, int probe,
                    std::optional<std::string> address) {
  WebKitWebView* view = platform::web_view_of(*main);
  if (!view) {
    browser_log(app,
                "[main-probe #" + std::to_string(probe) + "] CoreWebView2 falhou: a janela nao tem web view");
    return;
  }
  std::weak_ptr<shell::Window> weak = main;
  platform::evaluate_script(
      view, std::string(kMainProbeExpression),
      [&app, weak, probe, address = std::move(address)](std::expected<std::string, std::string> result) {
        auto window = weak.lock();
        ProbeRecovery recovery;
        recovery.shows_app_page = [window] {
          auto* wv = dynamic_cast<shell::WebViewWindow*>(window.get());
          return wv && wv->on_app_origin();
        };
        recovery.reload = [window] {
          WebKitWebView* v = window ? platform::web_view_of(*window) : nullptr;
          if (!v) return std::string("erro: a janela foi fechada");
          webkit_web_view_reload(v);
          return std::string("ok");
        };
        recovery.navigate = [window](const std::string& uri) {
          WebKitWebView* v = window ? platform::web_view_of(*window) : nullptr;
          if (!v) return std::string("erro: a janela foi fechada");
          webkit_web_view_load_uri(v, uri.c_str());
          return std::string("ok");
        };
        if (result)
          handle_main_probe_result(app, probe, address, "ok", probe_answer_text(*result), recovery);
        else
          handle_main_probe_result(app, probe, address, "erro: " + result.error(), "", recovery);
      });
}

void dispatch_main_probe(shell::AppHandle& app, std::weak_ptr<shell::Window> main, int probe) {
  // This build serves its page from the app's own scheme: there is no development address.
  app.run_on_main([&app, main, probe] {
    auto w = main.lock();
    if (!w) {
      browser_log(app, "[main-probe #" + std::to_string(probe) +
                           "] falha ao entregar a sonda a janela principal: janela fechada");
      return;
    }
    run_main_probe(app, w, probe, std::nullopt);
  });
}

runtime::awaitable<void> main_webview_probe_task(shell::AppHandle& app, std::weak_ptr<shell::Window> main,
                                                 std::chrono::milliseconds interval) {
  for (int probe = 1; probe <= kMainProbes; ++probe) {
    dispatch_main_probe(app, main, probe);
    co_await runtime::sleep_for(interval);
  }
}

void install_main_view_handlers(shell::AppHandle& app, shell::Window& main) {
  WebKitWebView* view = platform::web_view_of(main);
  if (!view) {
    browser_log(app, "[main-webview] CoreWebView2 indisponivel: a janela nao tem web view");
    return;
  }
  watch_current_web_process(app);
  platform::on_web_process_terminated(view, [&app](platform::WebProcessEnd end) {
    if (end == platform::WebProcessEnd::TerminatedByApp) {
      browser_log(app, "[webview2] PROCESS_FAILED encerrado pelo app (reason=2); sem relatorio");
      return;
    }
    ProcessFailure f;
    f.kind = 0;
    f.has_detail = true;
    f.reason = static_cast<std::int32_t>(end);
    on_webview_process_failed(app, f);
  });
  platform::on_navigation_completed(view, [&app](bool success, int error_code) {
    browser_log(app, std::string("[webview2] NavigationCompleted success=") + (success ? "true" : "false") +
                         "/ok web_error=" + std::to_string(error_code) + "/ok");
    watch_current_web_process(app);
  });
  browser_log(app, "[main-webview] handlers nativos instalados");
}

}  // namespace

std::string probe_answer_text(std::string_view value) {
  ordered_json answer = {{"result", {{"type", "string"}, {"value", std::string(value)}}}};
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

void handle_main_probe_result(shell::AppHandle& app, int probe,
                              const std::optional<std::string>& recovery_address, std::string_view outcome,
                              std::string_view answer, const ProbeRecovery& recovery) {
  std::string n = std::to_string(probe);
  if (probe >= 2 && probe <= 4 && answer.find(kBlankPageMarker) != std::string_view::npos) {
    std::string what;
    if (recovery.shows_app_page && !recovery.shows_app_page())
      what = "fora da origem do app, nada feito";  // never reload a page that is not ours
    else if (recovery_address)
      what = "Navigate(" + *recovery_address + ") -> " + recovery.navigate(*recovery_address);
    else
      what = "Reload -> " + recovery.reload();
    browser_log(app, "[main-recovery #" + n + "] #root ausente; " + what);
  }
  browser_log(app, "[main-probe #" + n + "] result=" + std::string(outcome) +
                       " state=" + std::string(first_bytes(answer, kLoggedAnswerBytes)));
}

void install_main_webview_diagnostics(shell::AppHandle& app, shell::Window& main) {
  browser_log(app, "[main-webview] solicitando diagnostico nativo");
  std::shared_ptr<shell::Window> window = app.get_window(main.label());
  app.run_on_main([&app, window] {
    if (window) install_main_view_handlers(app, *window);
  });
  std::weak_ptr<shell::Window> weak = window;
  runtime::spawn(main_webview_probe_task(app, weak, probe_interval()), "main_webview_probe_task");
}

}  // namespace brimo::browser
