#include "commands/common.hpp"
#include "commands/registry.hpp"

namespace brimo::commands {

void register_appstore_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_sync("data_get", {store(), str("key")}, not_built_sync());
  t.add_sync("data_set", {store(), str("key"), any("value")}, not_built_sync());
  t.add_sync("data_delete", {store(), str("key")}, not_built_sync());
  t.add_async("delete_profile_data", {auth(), app(), str("profileId")}, not_built());
  t.add_async("export_profile_config", {auth(), app(), str("profileId"), str("dialogTitle"), str("filterName")}, not_built());
  t.add_async("import_profile_config", {auth(), app(), str("profileId"), str("dialogTitle"), str("filterName")}, not_built());
  t.add_async("save_functions", {auth(), app(), str("profileId"), array("functions")}, not_built());
  t.add_async("save_profiles", {auth(), app(), object("profiles")}, not_built());
}

}  // namespace brimo::commands
