#include "lib.hpp"

#include "commands/registry.hpp"
#include "core/log.hpp"
#include "shell/permissions.hpp"

namespace brimo {

int run(int, char**) {
  // Fixed tables are resolved up front so a broken build fails at once.
  (void)commands::command_table();
  (void)shell::authority();
  log::line("[run] the desktop shell is not part of this build");
  return 1;
}

}  // namespace brimo
