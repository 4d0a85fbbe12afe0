/*
 * Adds one command, fetch_gifts, to the caller's table, with auth() as its sole parameter.
 */
#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_gifts_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("fetch_gifts", {auth()}, not_built());
}

}  // namespace brimo::commands
