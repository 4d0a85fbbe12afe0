// The application store commands: the page's key/value access, the profile list and function lists,
// deletion of a profile's data, and export and import of a profile configuration file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "shell/command_helpers.hpp"
#include "store/commands.hpp"
#include "store/app_store.hpp"
#include "core/fs.hpp"
#include "store/profile_config.hpp"
#include "session/session.hpp"
#include "core/text.hpp"
#include "shell/file_dialogs.hpp"

namespace brimo::commands {

namespace {

using Step = std::expected<void, std::string>;

// Somebody is signed in; the binding already checked that the session state exists.
Step require_signed_in(Call& c) {
  // The pointer is dereferenced without a test, so a command that calls this has to be registered
  // with auth() in its parameter list.
  if (auto r = require_session(*c.state<AuthState>()); !r) return std::unexpected(r.error());
  return {};
}

// The store is registered only when the data directory resolved at start-up.
std::expected<std::shared_ptr<AppStore>, std::string> store_of(Call& c) {
  // For the commands registered without store(): a missing store ends as an error text here
  // instead of a null dereference in the steps.
  if (auto store = c.state<AppStore>()) return store;
  return std::unexpected(std::string("the application store is not available (no application data directory)"));
}

// Last stop for the result of an async command. The steps may fail with ui_error text or with
// plain text such as that of store_of, so a failure passes through ensure_ui_message with the
// command's own code and fallback; a success goes through unchanged.
CommandResult at_edge(CommandResult r, const char* code, const char* fallback) {
  if (!r) return std::unexpected(ensure_ui_message(std::move(r.error()), code, fallback));
  return r;
}

// Text of a path for the page: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p) {
  std::string_view s = p.native();
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The first byte gives only a guess at the length. A stray continuation byte such as 0x82 gets
    // 2 and is then turned down by the check below, as is a sequence cut off by the end of the
    // path.
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + n <= s.size() && text::is_valid_utf8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so a valid character right after a bad byte is kept and the loop
      // still moves on. The bytes 61 FF 62 become a, U+FFFD, b; the cut-off pair E2 82 gives two
      // U+FFFD.
      ++i;
    }
  }
  return out;
}

// Title and filter name are arguments of the call, so only commands registered with dialogTitle
// and filterName can use this. The import leaves proposed_name empty.
shell::FileDialogRequest dialog_request(Call& c, std::string proposed_name = {}) {
  shell::FileDialogRequest r;
  r.title = c.str("dialogTitle");
  r.filter_name = c.str("filterName");
  r.filter_extension = "json";
  r.proposed_name = std::move(proposed_name);
  return r;
}

// Runs one dialog; an error when there are no dialogs or the dialog could not be shown.
awaitable<shell::FileDialogResult> run_dialog(bool save, shell::FileDialogRequest request) {
  // The result has two layers: the outer one carries an error, the inner one is empty when there
  // is no path. Callers test both, in that order, before they use the path.
  auto dialogs = shell::file_dialogs();
  if (!dialogs) co_return std::unexpected(std::string("no file dialogs in this process"));
  // An exception from the dialog becomes the same kind of error text as a missing dialog, so the
  // steps need no handler of their own.
  try {
    if (save) co_return co_await dialogs->save_file(std::move(request));
    co_return co_await dialogs->open_file(std::move(request));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

// ---- the page's key/value access ------------------------------------------------------------------

CommandResult data_get(Call& c) {
  auto value = store_get(*c.state<AppStore>(), c.str("key"));
  // An empty result answers null, so the page cannot tell a missing key from a stored null.
  if (!value) return ordered_json(nullptr);
  return ordered_json(*value);
}

// The store's answer to the page: null, or its plain error text.
void answer_with(const shell::Responder& respond, StoreResult r) {
  // The text goes out as it is: these two commands do not pass through at_edge and add no message
  // code.
  if (!r)
    respond(std::unexpected(std::move(r.error())));
  else
    respond(ordered_json(nullptr));
}

// Both answer once the file is on disk; the write runs on the store's lane, never on the main thread.
void data_set(Call& c, shell::Responder respond) {
  // The responder moves into the callback, so returning from this function does not yet answer the
  // page.
  store_set(*c.state<AppStore>(), c.str("key"), c.take("value"),
            [respond = std::move(respond)](StoreResult r) { answer_with(respond, std::move(r)); });
}

void data_delete(Call& c, shell::Responder respond) {
  store_delete(*c.state<AppStore>(), c.str("key"),
               [respond = std::move(respond)](StoreResult r) { answer_with(respond, std::move(r)); });
}

// ---- profiles -------------------------------------------------------------------------------------

awaitable<CommandResult> save_functions_steps(Call& c) {
  // Session first, then the store; nothing is written until both are there.
  if (auto s = require_signed_in(c); !s) co_return std::unexpected(s.error());
  auto store = store_of(c);
  if (!store) co_return std::unexpected(store.error());
  // The id is not checked here: the store's routing keeps a key with an invalid id in "global.json".
  std::string key = "creator-functions-" + c.str("profileId");
  json functions = c.take("functions");
  // The coroutine resumes with the store's result, so the page gets its null only after a write
  // that succeeded.
  auto r = co_await store_set_async(**store, std::move(key), std::move(functions));
  if (!r)
    co_return std::unexpected(ui_error("rust.storage.saveFunctionsFailed", "Could not save the profile functions.",
                                       json::object(), r.error()));
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> save_profiles_steps(Call& c) {
  if (auto s = require_signed_in(c); !s) co_return std::unexpected(s.error());
  auto store = store_of(c);
  if (!store) co_return std::unexpected(store.error());
  json profiles = c.take("profiles");
  // One key holds the whole list. Nothing is merged here, so the page has to send every profile it
  // wants to keep.
  auto r = co_await store_set_async(**store, "profiles", std::move(profiles));
  if (!r)
    co_return std::unexpected(
        ui_error("rust.storage.saveProfilesFailed", "Could not save the profiles.", json::object(), r.error()));
  co_return ordered_json(nullptr);
}

// Removes the profile's sound folder, not following links: a link in its place goes itself.
Step remove_sound_folder(const std::filesystem::path& folder) {
  // lstat describes the entry itself; stat would report what a link points to, and the link test
  // below could never be true.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the entry cannot exist either.
    // Both cases count as done, which also lets a deletion be repeated.
    if (errno == ENOENT || errno == ENOTDIR) return {};  // nothing there to remove
    return std::unexpected("stat " + folder.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(folder.c_str()) != 0) return std::unexpected("remove " + folder.string() + ": " + std::strerror(errno));
    return {};
  }
  // Anything else in this place, such as a plain file, is left alone and reported.
  if (!S_ISDIR(st.st_mode)) return std::unexpected("remove " + folder.string() + ": " + std::strerror(ENOTDIR));
  std::error_code ec;
  // The error_code form reports a failure in ec instead of throwing. What was removed before the
  // failure stays removed.
  std::filesystem::remove_all(folder, ec);
  if (ec) return std::unexpected("remove " + folder.string() + ": " + ec.message());
  return {};
}

// Deletes in two stages, the stored data first and the sound folder after it. They are not one
// transaction: when the second stage fails, the stored data is already gone.
awaitable<CommandResult> delete_profile_data_steps(Call& c) {
  if (auto s = require_signed_in(c); !s) co_return std::unexpected(s.error());
  std::string id = c.str("profileId");
  // Checked before anything is touched, because the id later becomes the last component of a
  // folder that is removed with all its contents.
  if (!is_valid_profile_id(id))
    co_return std::unexpected(ui_message_text("rust.storage.invalidProfileId", "The profile ID is invalid."));
  auto store = store_of(c);
  if (!store) co_return std::unexpected(store.error());
  if (auto r = co_await delete_profile_store_async(**store, id); !r)
    co_return std::unexpected(ui_error("rust.storage.deleteProfileStoreFailed", "Could not delete the profile data.",
                                       json::object(), r.error()));
  auto data_dir = c.app().app_data_dir();
  if (!data_dir)
    co_return std::unexpected(ui_error("rust.storage.dataDirectoryFailed",
                                       "Could not access the application data directory.", json::object(),
                                       data_dir.error()));
  // For the id p1 this is audios/p1 under the data directory.
  if (auto r = remove_sound_folder(*data_dir / "audios" / id); !r)
    co_return std::unexpected(ui_error("rust.storage.deleteProfileAudioFailed",
                                       "Could not delete the profile audio files.", json::object(), r.error()));
  co_return ordered_json(nullptr);
}

// ---- profile configuration file -------------------------------------------------------------------

awaitable<CommandResult> export_steps(Call& c) {
  if (auto s = require_signed_in(c); !s) co_return std::unexpected(s.error());
  auto store = store_of(c);
  if (!store) co_return std::unexpected(store.error());
  std::string id = c.str("profileId");
  ProfileConfigFile config;
  // A profile without saved functions exports an empty list, while missing preferences or a
  // missing style export null. The import skips a null preference or style, so the two defaults
  // are not interchangeable.
  config.functions = store_get(**store, "creator-functions-" + id).value_or(json::array());
  config.table_prefs = store_get(**store, "table-prefs-" + id).value_or(json(nullptr));
  config.game_text_style = store_get(**store, "gta-text-style-" + id).value_or(json(nullptr));
  // The bytes are made before the dialog opens. A failure shows up before the user has picked a
  // place, and the file holds the values from before the dialog even if the store changes while it
  // is open.
  auto bytes = write_profile_config_file(config);
  if (!bytes)
    co_return std::unexpected(ui_error("rust.storage.serializeConfigFailed",
                                       "Could not prepare the profile configuration for export.", json::object(),
                                       bytes.error()));
  // For the id p1 the proposed name is brimo-perfil-p1.json.
  auto request = dialog_request(c, "brimo-perfil-" + id + ".json");
  auto chosen = co_await run_dialog(true, std::move(request));
  if (!chosen)
    co_return std::unexpected(ui_error("rust.storage.exportDialogFailed", "Could not open the profile export dialog.",
                                       json::object(), chosen.error()));
  // No path is not a failure: nothing is written and the page gets null.
  if (!*chosen) co_return ordered_json(nullptr);
  const std::filesystem::path& path = **chosen;
  if (auto w = fs::write_atomic(path, *bytes); !w)
    co_return std::unexpected(ui_error("rust.storage.writeExportFailed", "Could not save the profile configuration.",
                                       json::object(), w.error()));
  // The JSON library throws when it dumps a string that is not UTF-8, and a file name may hold any
  // bytes, so the path goes through path_text.
  co_return ordered_json(path_text(path));
}

// Applies a chosen file to the profile in profileId, which need not be the one it was exported
// from, as the record names no profile. All checks come before the first write, so a refused file
// changes nothing in the store.
awaitable<CommandResult> import_steps(Call& c) {
  if (auto s = require_signed_in(c); !s) co_return std::unexpected(s.error());
  auto store = store_of(c);
  if (!store) co_return std::unexpected(store.error());
  auto request = dialog_request(c);
  auto chosen = co_await run_dialog(false, std::move(request));
  if (!chosen)
    co_return std::unexpected(ui_error("rust.storage.importDialogFailed", "Could not open the profile import dialog.",
                                       json::object(), chosen.error()));
  if (!*chosen) co_return ordered_json(nullptr);

  auto text = fs::read_file(**chosen, std::numeric_limits<std::uintmax_t>::max());
  // A file that can be read but is not UTF-8 is turned into a read failure, so the branch below
  // handles both and the parser sees only valid text.
  if (text && !text::is_valid_utf8(*text)) text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  if (!text)
    co_return std::unexpected(ui_error("rust.storage.readImportFailed",
                                       "Could not read the selected profile configuration.", json::object(),
                                       text.error()));
  auto config = read_profile_config_file(*text);
  if (!config)
    co_return std::unexpected(ui_error("rust.storage.invalidConfigFile",
                                       "The selected file is not a valid Brimo profile configuration.",
                                       json::object(), config.error()));
  // A file that parses but has another format marker gets the same code as one that does not
  // parse, only without a cause text.
  if (config->brimo_profile_config != 1)
    co_return std::unexpected(ui_message_text("rust.storage.invalidConfigFile",
                                              "The selected file is not a valid Brimo profile configuration."));
  // This error is already an encoded ui-message, so no ui_error goes around it.
  if (auto v = validate_profile_config(*config); !v) co_return std::unexpected(v.error());

  // Separate writes in this order; a later failure leaves the earlier ones in place.
  std::string id = c.str("profileId");
  // This key and the two below must match those read in export_steps. The values are passed
  // without a move because the record is still needed for the answer at the end.
  std::string functions_key = "creator-functions-" + id;
  if (auto w = co_await store_set_async(**store, std::move(functions_key), config->functions); !w)
    co_return std::unexpected(ui_error("rust.storage.applyFunctionsFailed",
                                       "Could not apply the imported profile functions.", json::object(), w.error()));
  std::string prefs_key = "table-prefs-" + id;
  // Null means there is nothing to apply, so the profile keeps the preferences it already has. A
  // file exported from a profile without preferences therefore does not clear them here; the style
  // below follows the same rule.
  if (!config->table_prefs.is_null())
    if (auto w = co_await store_set_async(**store, std::move(prefs_key), config->table_prefs); !w)
      co_return std::unexpected(ui_error("rust.storage.applyTablePreferencesFailed",
                                         "Could not apply the imported table preferences.", json::object(),
                                         w.error()));
  std::string style_key = "gta-text-style-" + id;
  if (!config->game_text_style.is_null())
    if (auto w = co_await store_set_async(**store, std::move(style_key), config->game_text_style); !w)
      co_return std::unexpected(ui_error("rust.storage.applyGameTextStyleFailed",
                                         "Could not apply the imported game text style.", json::object(),
                                         w.error()));
  // The answer is the imported record, not a fresh read of the store: where a null was skipped,
  // the store may still hold an older value.
  co_return profile_config_json(*config);
}

}  // namespace

// The names listed for each command must match those its function reads through c.str and c.take.
// The three data commands ask for store() and use it directly; the five async ones ask for auth()
// and app() and look the store up through store_of.
void register_appstore_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_sync("data_get", {store(), str("key")}, data_get);
  t.add_sync_deferred("data_set", {store(), str("key"), any("value")}, data_set);
  t.add_sync_deferred("data_delete", {store(), str("key")}, data_delete);
  // The lambda captures nothing, so its coroutine does not depend on the lambda object staying
  // alive. The Call is held by reference across the waits and has to live until the coroutine
  // ends.
  t.add_async("delete_profile_data", {auth(), app(), str("profileId")},
              [](Call& c) -> awaitable<CommandResult> {
                auto r = co_await delete_profile_data_steps(c);
                co_return at_edge(std::move(r), "rust.storage.deleteProfileFailed", "Could not delete the profile data.");
              });
  t.add_async("export_profile_config", {auth(), app(), str("profileId"), str("dialogTitle"), str("filterName")},
              [](Call& c) -> awaitable<CommandResult> {
                auto r = co_await export_steps(c);
                co_return at_edge(std::move(r), "rust.storage.exportFailed", "Could not export the profile configuration.");
              });
  t.add_async("import_profile_config", {auth(), app(), str("profileId"), str("dialogTitle"), str("filterName")},
              [](Call& c) -> awaitable<CommandResult> {
                auto r = co_await import_steps(c);
                co_return at_edge(std::move(r), "rust.storage.importFailed", "Could not import the profile configuration.");
              });
  // Both store what the page sends, whatever its type.
  t.add_async("save_functions", {auth(), app(), str("profileId"), any("functions")},
              [](Call& c) -> awaitable<CommandResult> {
                auto r = co_await save_functions_steps(c);
                co_return at_edge(std::move(r), "rust.storage.saveFunctionsFailed",
                                  "Could not save the profile functions.");
              });
  t.add_async("save_profiles", {auth(), app(), any("profiles")}, [](Call& c) -> awaitable<CommandResult> {
    auto r = co_await save_profiles_steps(c);
    co_return at_edge(std::move(r), "rust.storage.saveProfilesFailed", "Could not save the profiles.");
  });
}

}  // namespace brimo::commands
