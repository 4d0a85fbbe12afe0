/*
 * Adds the storage commands to the table, both asynchronous and with not_built() as the handler.
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_storage_commands(CommandTable& t) {
  using namespace shell::param;
  // gifOnly may be left out; the dialog texts may not.
  t.add_async("image_upload", {auth(), app(), str("dialogTitle"), str("filterName"), opt_bool("gifOnly")}, not_built());
  t.add_async("storage_list", {auth()}, not_built());
}

}  // namespace brimo::commands
