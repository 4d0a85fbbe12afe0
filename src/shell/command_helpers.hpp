#pragma once
// What every command group file needs: the table, the binding helpers and the honest answer of a
// command whose body is not in this build.
#include <expected>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/ui_message.hpp"
#include "shell/dispatcher.hpp"

namespace brimo::commands {

using shell::Call;
using shell::CommandResult;
using shell::CommandTable;
using runtime::awaitable;

inline shell::AsyncBody not_built() {
  return [](Call& c) -> awaitable<CommandResult> { co_return std::unexpected(shell::not_available_text(c.command())); };
}
inline shell::SyncBody not_built_sync() {
  return [](Call& c) -> CommandResult { return std::unexpected(shell::not_available_text(c.command())); };
}

}  // namespace brimo::commands
