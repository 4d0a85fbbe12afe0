#pragma once
// The page's commands on the web-view crash report: "webview_crash_report_pending" and
// "webview_crash_report_dismiss".
#include "shell/dispatcher.hpp"

namespace brimo::commands {

void register_browser_crash_commands(shell::CommandTable& t);

}  // namespace brimo::commands
