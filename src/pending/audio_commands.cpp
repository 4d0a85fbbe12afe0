/*
 * Adds the audio commands to the command table, all asynchronous and with not_built() as the
 * handler. Each row takes auth(), and those that name a scope also take a profileId beside it.
 */
#include "shell/command_helpers.hpp"
#include "pending/commands.hpp"

namespace brimo::commands {

void register_audio_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("delete_audio", {auth(), app(), str("filename"), str("scope"), str("profileId")}, not_built());
  t.add_async("download_myinstants", {auth(), app(), str("soundUrl"), str("scope"), str("profileId")}, not_built());
  t.add_async("import_audio", {auth(), app(), str("scope"), str("profileId"), str("dialogTitle"), str("filterName")}, not_built());
  t.add_async("list_audios", {auth(), app(), str("scope"), str("profileId")}, not_built());
  // The only row here with shared state: AudioPlaybackState keeps its stop flags by function id,
  // while fnId is optional, so a call may come without one.
  t.add_async("play_audio", {auth(), app(), state(shell::StateKey::AudioPlaybackState), str("filename"), str("scope"), str("profileId"), number("volume"), opt_str("fnId"), boolean("overlap")}, not_built());
  t.add_async("preview_audio_url", {auth(), str("soundUrl")}, not_built());
  t.add_async("rename_audio", {auth(), app(), str("oldFilename"), str("newFilename"), str("scope"), str("profileId")}, not_built());
  t.add_async("search_myinstants", {auth(), str("query"), number("page")}, not_built());
}

}  // namespace brimo::commands
