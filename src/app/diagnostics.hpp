#pragma once
// The diagnostics log "browser-capture.log" in the application's log directory: the start line and the
// main view's diagnostics. Lines also go to standard error.
#include <string_view>

#include "shell/app.hpp"

namespace brimo::diagnostics {

inline constexpr const char* kLogFile = "browser-capture.log";

// Appends one line (masked) to the log and writes it to standard error.
void log_line(shell::AppHandle& app, std::string_view text);

// "[run] START version={} pid={} os={} arch={} exe={}"
void log_run_start(shell::AppHandle& app);

// Attaches the main view's diagnostics: its load failures and web-process ends go to the log.
void install_main_webview_diagnostics(shell::AppHandle& app, shell::Window& main);

}  // namespace brimo::diagnostics
