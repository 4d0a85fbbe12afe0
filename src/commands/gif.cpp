#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_gif_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("gif_effect_test", {auth(), str("imageId"), integer("durationMs"), opt_any("sourceSlot")}, not_built());
}

}  // namespace brimo::commands
