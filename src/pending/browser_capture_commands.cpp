/*
 * Adds the live browser commands to the table with not_built() as the handler; none declares
 * auth(), and opening and closing take capture_window() where forwarding takes window().
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_browser_capture_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("browser_capture_forward", {app(), window(), any("payload")}, not_built());
  t.add_async("browser_close_live", {app(), capture_window()}, not_built());
  t.add_async("browser_open_live", {app(), capture_window(), str("username"), str("session"), opt_str("gameId")}, not_built());
}

}  // namespace brimo::commands
