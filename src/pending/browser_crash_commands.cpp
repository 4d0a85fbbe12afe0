/*
 * Adds two synchronous commands about browser crash reports, which therefore pair add_sync with
 * not_built_sync() instead of not_built().
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_browser_crash_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_sync("webview_crash_report_pending", {app()}, not_built_sync());
  t.add_sync("webview_crash_report_dismiss", {app(), str("reportId")}, not_built_sync());
}

}  // namespace brimo::commands
