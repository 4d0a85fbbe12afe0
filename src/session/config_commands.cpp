/*
 * Registers the server_config command, which answers the process-wide server configuration as
 * JSON, or the reason it was rejected as a message for the page.
 */
#include "shell/command_helpers.hpp"
#include "session/commands.hpp"
#include "session/server_config.hpp"

namespace brimo::commands {

void register_config_commands(CommandTable& t) {
  t.add_sync("server_config", {}, [](Call&) -> CommandResult {
    auto cfg = current_server_config();
    if (!cfg)
      return std::unexpected(
          ensure_ui_message(cfg.error(), "rust.config.invalid", "The Brimo server configuration is invalid."));
    return cfg->to_json();
  });
}

}  // namespace brimo::commands
