/*
 * Adds the video commands to the table with not_built() or, for the synchronous row,
 * not_built_sync() as the handler.
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_video_commands(CommandTable& t) {
  using namespace shell::param;
  // The one row here without auth() or any other parameter, so a call does not say which upload it
  // means.
  t.add_sync("upload_cancel", {}, not_built_sync());
  t.add_async("upload_in_progress", {auth()}, not_built());
  t.add_async("video_delete", {auth(), str("videoId")}, not_built());
  t.add_async("video_list", {auth()}, not_built());
  t.add_async("video_rename", {auth(), str("videoId"), str("displayName")}, not_built());
  t.add_async("video_test", {auth(), str("videoId"), opt_str("fnId"), opt_bool("separate")}, not_built());
  t.add_async("video_upload", {auth(), app(), str("dialogTitle"), str("filterName")}, not_built());
  t.add_async("video_usage", {auth()}, not_built());
}

}  // namespace brimo::commands
