// The sound commands of the page: playing a library file or a sound address, the library folder's
// listing, import, rename and delete, and the sound site's search and download.
#include <algorithm>
#include <future>
#include <limits>
#include <utility>

#include "audio/commands.hpp"
#include "audio/library.hpp"
#include "audio/playback.hpp"
#include "audio/sound_site.hpp"
#include "core/text.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"
#include "shell/file_dialogs.hpp"

namespace brimo::commands {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::FetchFailure;

// Every command below calls this before its other work, so a refused session touches no file,
// dialog or network. Only the error is passed on; the session itself is not needed.
std::expected<void, std::string> signed_in(Call& c) {
  if (auto r = require_session(*c.state<AuthState>()); !r) return std::unexpected(r.error());
  return {};
}

// The steps return both finished ui-messages and plain error texts from the session check or the
// folder lookup. Their errors pass through here on the way out, with the command's own code and
// English text as the fallback; a success is returned unchanged.
CommandResult at_edge(CommandResult r, const char* code, const char* fallback) {
  if (!r) return std::unexpected(ensure_ui_message(std::move(r.error()), code, fallback));
  return r;
}

// Reads "scope" and "profileId", so a command that calls this must declare both, and app(), in its
// registration.
std::expected<fs::path, std::string> library_of(Call& c) {
  return audio::audio_library_dir(c.app(), c.str("scope"), c.str("profileId"));
}

// A file name on disk may hold bytes that are not UTF-8, which the JSON library refuses to write
// out, so names are converted before they go to the page.
std::string name_text(const fs::path& p) { return audio::lossy_text(p.filename().native()); }

// The error_code form does not throw: a path that cannot be examined counts as absent. Links are
// followed, so a broken link is absent too.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// ---- play and preview -----------------------------------------------------------------------------

// Everything before the sound starts, once the session is checked: folder, file, and the key's stop
// flag. The file is opened afterwards.
std::expected<audio::OpenedSound, std::string> play_audio_steps(Call& c) {
  auto dir = library_of(c);
  if (!dir) return std::unexpected(dir.error());
  std::string filename = c.str("filename");
  // Joining is only text work, but an absolute name would replace the folder altogether. The name
  // check therefore stands first in the condition below, and a refused name never reaches the
  // disk.
  fs::path path = *dir / filename;
  if (!audio::is_plain_file_name(filename) || !exists_at(path))
    return std::unexpected(
        ui_message_text("rust.audio.notFound", "Audio file not found: {name}.", json{{"name", filename}}));
  // With "overlap" true the flag stays empty and nothing is registered. Otherwise the key is
  // "fnId", and calls without one share "__default__". This comes after the file check, so a
  // missing file leaves the playback state alone.
  StopFlag stop;
  if (!c.opt_bool("overlap").value_or(false))
    stop = audio::register_stop_flag(*c.state<AudioPlaybackState>(), c.opt_str("fnId").value_or("__default__"));
  // A 32-bit float, as the page's volume is read; a value past its range would not convert.
  constexpr double kMaxVolume = std::numeric_limits<float>::max();
  // The file field starts as an error and stays one until play_audio puts the opened file there. A
  // volume of 1e300 is cut to about 3.4e38.
  return audio::OpenedSound{std::move(path), std::unexpected(std::string("not opened")),
                            static_cast<float>(std::clamp(c.number("volume"), -kMaxVolume, kMaxVolume)),
                            std::move(stop)};
}

std::string play_failure(std::string text) {
  return ensure_ui_message(std::move(text), "rust.audio.playFailed", "Could not play the audio file.");
}

// Runs after the answer has gone out, when an exception could no longer be reported and would skip
// handing over the sound. It becomes the error value of the result instead, which travels to the
// sound's thread.
audio::OpenedFileResult open_file(const fs::path& path) {
  try {
    return audio::open_audio_file(path);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Once the session is checked, the sound's thread is woken first and opens the device while the
// steps (a lock and a few stat calls) and the file's header read run here: the device open, most of
// the time to the first sample, runs beside them instead of after them, and only asks for the sound
// once it needs the format. The answer goes out from here before the sound is handed over. When the
// steps refuse the sound, the device closes unused.
void play_audio(Call& c, shell::Responder respond) {
  // Checked before the thread is woken, so a refused session opens no device.
  if (auto s = signed_in(c); !s) return respond(std::unexpected(play_failure(std::move(s.error()))));
  std::promise<std::optional<audio::OpenedSound>> ready;  // nothing: the steps failed, nothing plays
  // A shared future can be copied, and so can the lambda that holds it. Once the thread has taken
  // the work, each path below must set the promise exactly once, because the thread waits for it.
  auto handed =
      audio::start_sound([ready = ready.get_future().share()] { audio::play_opened_thread(ready); });
  std::expected<audio::OpenedSound, std::string> sound = std::unexpected(std::string());
  try {
    sound = play_audio_steps(c);
  } catch (const std::exception& e) {  // the sound's thread must hear of it all the same
    sound = std::unexpected(std::string(e.what()));
  }
  // The thread is told only if it was started; without one nobody waits on the future. The steps'
  // own error comes first, so a missing file is reported as such even when the thread could not
  // start either.
  if (!sound) {
    if (handed) ready.set_value(std::nullopt);
    return respond(std::unexpected(play_failure(std::move(sound.error()))));
  }
  if (!handed)
    return respond(std::unexpected(
        ui_error("rust.audio.playFailed", "Could not play the audio file.", json::object(), handed.error())));
  // The null answer means that the sound was accepted, not that its file could be opened. A
  // failure to open goes to the sound's thread inside the handed-over sound, since the one answer
  // is already spent.
  respond(ordered_json(nullptr));
  sound->file = open_file(sound->path);
  ready.set_value(std::move(*sound));
}

// The codes and English texts of one sound fetch's failures by kind; a client that cannot be made is
// the same failure for every fetch.
struct FetchCodes {
  // Each pair is the message code and its English text. They are kept side by side so that each
  // command names its own three failures and shares the mapping below.
  std::pair<const char*, const char*> network, rejected, read;
};

// Only a rejected answer has an HTTP status to show, so only that case fills the parameters.
// Client ignores the given codes, and Read leaves the switch for the last return.
std::string fetch_failure(const audio::FetchError& e, const FetchCodes& codes) {
  switch (e.kind) {
    case FetchFailure::Client:
      return ui_error("rust.audio.clientFailed", "Could not prepare the audio request.", json::object(), e.cause);
    case FetchFailure::Network:
      return ui_error(codes.network.first, codes.network.second, json::object(), e.cause);
    case FetchFailure::Rejected: {
      json params = {{"status", e.status}};
      return ui_error(codes.rejected.first, codes.rejected.second, params, e.cause);
    }
    case FetchFailure::Read:
      break;
  }
  return ui_error(codes.read.first, codes.read.second, json::object(), e.cause);
}

// The call is held by reference across the fetch; the registered coroutine awaits this one, which
// keeps the reference valid. Nothing is written to the library here.
awaitable<CommandResult> preview_audio_url_steps(Call& c) {
  if (auto s = signed_in(c); !s) co_return std::unexpected(s.error());
  auto body = co_await audio::fetch_body(c.str("soundUrl"), 10s, audio::kMaxSoundBytes);
  if (!body) {
    const FetchCodes codes{{"rust.audio.previewDownloadFailed", "Could not download the audio preview."},
                           {"rust.audio.previewRejected", "The audio preview could not be downloaded."},
                           {"rust.audio.previewReadFailed", "Could not read the audio preview."}};
    co_return std::unexpected(fetch_failure(body.error(), codes));
  }
  // The whole sound is in memory before it starts, at most kMaxSoundBytes, and is moved on instead
  // of copied.
  auto started = audio::start_buffer_sound(std::move(*body));
  if (!started)
    co_return std::unexpected(ui_error("rust.audio.previewFailed", "Could not play the audio preview.",
                                       json::object(), started.error()));
  co_return ordered_json(nullptr);
}

// ---- the library folder ---------------------------------------------------------------------------

CommandResult list_audios_steps(Call& c) {
  if (auto s = signed_in(c); !s) return std::unexpected(s.error());
  auto dir = library_of(c);
  if (!dir) return std::unexpected(dir.error());
  std::vector<audio::AudioFile> files;
  // A folder that is missing or cannot be read leaves the iterator at its end, so the answer is an
  // empty list and not an error. A failure on the way keeps what was collected so far.
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code for each entry: a file that vanishes during the listing is skipped,
    // while a failure written to ec would end the whole loop.
    std::error_code e2;
    if (!it->is_regular_file(e2) || e2) continue;  // follows links: folders and broken links are skipped
    std::string name = it->path().filename().native();
    if (!audio::has_audio_extension(name)) continue;
    auto size = it->file_size(e2);
    if (e2) continue;
    // The size is in whole KiB, rounded down: 2560 bytes give 2 and 1023 bytes give 0.
    files.push_back({audio::lossy_text(name), size / 1024});
  }
  // Names compare byte by byte, so "Zebra" comes before "apple". Two names that became equal
  // through the text conversion keep the folder's order.
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.filename < b.filename; });
  ordered_json out = ordered_json::array();
  for (const auto& f : files) out.push_back(f.to_json());
  return out;
}

// A name the listing shows: an unknown extension gets the one of the sound's own kind.
std::string visible_name(std::string name, const std::optional<std::string>& kind) {
  // "clip" with the kind "ogg" becomes "clip.ogg". A name that already has an audio extension
  // keeps it whatever the kind, and without a kind the name stays as it is.
  if (!audio::has_audio_extension(name) && kind) name += "." + *kind;
  return name;
}

// The file work of import and download on the blocking pool. Plain functions, not coroutines: g++ 12
// destroys the captures of a lambda built inside a co_await expression twice.
awaitable<std::expected<audio::CreatedFile, audio::CreateError>> copy_on_pool(fs::path folder,
                                                                              std::string name,
                                                                              fs::path source) {
  // The lambda owns its copies, so the work does not depend on the caller's variables. Finding the
  // kind reads the source file, so it runs on the pool together with the copy.
  return runtime::blocking([folder = std::move(folder), name = std::move(name), source = std::move(source)] {
    return audio::create_file_copy(folder, visible_name(name, audio::audio_kind_of_file(source)), source);
  });
}

awaitable<std::expected<audio::CreatedFile, audio::CreateError>> write_on_pool(fs::path folder,
                                                                               std::string name,
                                                                               std::string bytes) {
  // The name must be final when it comes here: unlike copy_on_pool, this does not add an
  // extension. The bytes are moved in, because a download can be large.
  return runtime::blocking([folder = std::move(folder), name = std::move(name), bytes = std::move(bytes)] {
    return audio::create_file_with(folder, name, bytes);
  });
}

// Runs the open dialog; an error when there are no dialogs or the dialog could not be shown.
awaitable<shell::FileDialogResult> run_open_dialog(shell::FileDialogRequest request) {
  auto dialogs = shell::file_dialogs();
  if (!dialogs) co_return std::unexpected(std::string("no file dialogs in this process"));
  try {
    // The await stands inside the try, so an exception from the dialog also ends as an error value
    // and gets the picker's own message.
    co_return co_await dialogs->open_file(std::move(request));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

// The extensions only tell the dialog what to offer. The chosen file's name is handled afterwards,
// by the import steps and copy_on_pool.
shell::FileDialogRequest import_request(Call& c) {
  shell::FileDialogRequest request;
  request.title = c.str("dialogTitle");
  request.filter_name = c.str("filterName");
  request.more_extensions = {"mp3", "wav", "ogg", "flac"};
  return request;
}

// The folder is looked up only after the dialog, so a cancelled import does not touch the library.
awaitable<CommandResult> import_audio_steps(Call& c) {
  if (auto s = signed_in(c); !s) co_return std::unexpected(s.error());
  shell::FileDialogResult chosen = co_await run_open_dialog(import_request(c));
  // The result has three cases: an error when no dialog could be shown, an empty optional when the
  // user chose nothing, and otherwise the path. The double dereference below relies on both
  // checks.
  if (!chosen)
    co_return std::unexpected(ui_error("rust.audio.dialogFailed", "Could not open the audio file picker.",
                                       json::object(), chosen.error()));
  // This exact text is compared in the import_audio registration; a change here must be made there
  // too.
  if (!*chosen) co_return std::unexpected(std::string("cancelled"));
  fs::path source = **chosen;
  auto dir = library_of(c);
  if (!dir) co_return std::unexpected(dir.error());
  // The name is made valid text first, then sanitized, then checked, because sanitizing can still
  // leave a name that cannot be used, such as an empty one.
  std::string name = audio::sanitize_file_name(audio::lossy_text(source.filename().native()));
  if (!audio::is_plain_file_name(name))
    co_return std::unexpected(
        ui_message_text("rust.audio.invalidFilename", "The selected audio file has an invalid name."));
  auto created = co_await copy_on_pool(*dir, name, source);
  if (!created)
    co_return std::unexpected(ui_error("rust.audio.copyFailed", "Could not import the selected audio file.",
                                       json::object(), created.error().message));
  // The name comes from the created path, not from the one asked for: the stored name can differ,
  // for example by an added extension. Later commands must use the stored one.
  co_return audio::AudioFile{name_text(created->path), created->bytes / 1024}.to_json();
}

// The file keeps its old extension, so a rename does not drop it from the listing. The answer is
// the name the file has afterwards.
CommandResult rename_audio_steps(Call& c) {
  if (auto s = signed_in(c); !s) return std::unexpected(s.error());
  auto dir = library_of(c);
  if (!dir) return std::unexpected(dir.error());
  std::string old_name = c.str("oldFilename");
  fs::path old_path = *dir / old_name;
  if (!audio::is_plain_file_name(old_name) || !exists_at(old_path))
    return std::unexpected(
        ui_message_text("rust.audio.notFound", "Audio file not found: {name}.", json{{"name", old_name}}));
  std::string ext = audio::extension_of(old_name);
  // An extension that is not valid UTF-8 is treated as none, since it could not be put into the
  // answer.
  ext = text::is_valid_utf8(ext) ? text::to_lower_ascii(ext) : std::string();
  // Trailing dots go after the sanitizing, or "beep." would become "beep..mp3". A name made only
  // of dots ends up empty and is refused.
  std::string base = audio::sanitize_file_name(text::trim_unicode(c.str("newFilename")));
  while (!base.empty() && base.back() == '.') base.pop_back();
  if (base.empty())
    return std::unexpected(
        ui_message_text("rust.audio.invalidRename", "Enter a valid name for the audio file."));
  // A file without an extension keeps none, instead of gaining a bare trailing ".".
  std::string new_name = base;
  // The comparison ignores ASCII case. From "Horn.MP3", the new name "beep" gives "beep.mp3",
  // while "beep.MP3" already ends in the extension and stays as typed.
  if (!ext.empty() && !text::to_lower_ascii(base).ends_with("." + ext)) new_name += "." + ext;
  // An unchanged name is a success without touching the disk; the file would otherwise be its own
  // obstacle in a rename that must not replace anything.
  if (new_name == old_name) return ordered_json(old_name);
  auto moved = audio::rename_without_replacing(old_path, new_name);
  if (!moved)
    return std::unexpected(ui_error("rust.audio.renameFileFailed", "Could not rename the audio file.",
                                    json::object(), moved.error()));
  return ordered_json(name_text(*moved));
}

// A file that is already gone, or a name that is not a plain file name, answers like a completed
// delete, so repeating the command gives no error.
CommandResult delete_audio_steps(Call& c) {
  if (auto s = signed_in(c); !s) return std::unexpected(s.error());
  auto dir = library_of(c);
  if (!dir) return std::unexpected(dir.error());
  std::string name = c.str("filename");
  fs::path path = *dir / name;
  if (!audio::is_plain_file_name(name) || !exists_at(path)) return ordered_json(nullptr);
  // Never a folder: remove() would take an empty one. A link goes, never what it points to.
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder is not taken for a folder. The
  // test stands first, and remove() does not run on a folder.
  if (fs::is_directory(fs::symlink_status(path, ec)) || !fs::remove(path, ec) || ec) {
    std::string cause = ec ? ec.message() : std::string("is a directory");
    // The message shows only the name; the full path goes into the cause.
    return std::unexpected(ui_error("rust.audio.deleteFileFailed", "Could not delete {name}.",
                                    json{{"name", name}}, path.string() + ": " + cause));
  }
  return ordered_json(nullptr);
}

// ---- the sound site -------------------------------------------------------------------------------

awaitable<CommandResult> search_myinstants_steps(Call& c) {
  if (auto s = signed_in(c); !s) co_return std::unexpected(s.error());
  auto origin = audio::sound_site_origin();
  if (!origin) co_return std::unexpected(origin.error());
  // The cast loses nothing, because the registration lets through only values that fit 32 bits. A
  // missing page and page 0 both mean the first one.
  auto page = c.has("page") ? static_cast<std::uint32_t>(c.integer("page")) : std::uint32_t{1};
  if (page == 0) page = 1;
  std::string address = *origin + "/api/v1/instants/?" + audio::search_query(c.str("query"), page);
  auto body = co_await audio::fetch_body(std::move(address), 10s, audio::kMaxSearchBytes);
  if (!body) {
    const FetchCodes codes{{"rust.audio.searchNetworkFailed", "Could not search MyInstants."},
                           {"rust.audio.searchRejected", "MyInstants could not complete the search."},
                           {"rust.audio.searchResponseInvalid", "MyInstants returned an invalid response."}};
    co_return std::unexpected(fetch_failure(body.error(), codes));
  }
  // An answer that arrives but cannot be read gets the same code as one that broke off while being
  // read: to the user both are an invalid response.
  auto sounds = audio::read_search_answer(*body, *origin);
  if (!sounds)
    co_return std::unexpected(ui_error("rust.audio.searchResponseInvalid",
                                       "MyInstants returned an invalid response.", json::object(),
                                       sounds.error()));
  ordered_json out = ordered_json::array();
  // Taken by non-const reference so that the strings can be moved into the JSON instead of copied.
  for (auto& s : *sounds) {
    ordered_json item = ordered_json::object();
    item["name"] = std::move(s.name);
    item["sound_url"] = std::move(s.sound_url);
    out.push_back(std::move(item));
  }
  co_return out;
}

awaitable<CommandResult> download_myinstants_steps(Call& c) {
  if (auto s = signed_in(c); !s) co_return std::unexpected(s.error());
  // The folder is settled before the fetch, so a library that cannot be used fails at once and not
  // after a long download.
  auto dir = library_of(c);
  if (!dir) co_return std::unexpected(dir.error());
  std::string sound_url = c.str("soundUrl");
  // Allows 30 seconds where the preview has 10, with the same size cap.
  auto body = co_await audio::fetch_body(sound_url, 30s, audio::kMaxSoundBytes);
  if (!body) {
    const FetchCodes codes{{"rust.audio.downloadNetworkFailed", "Could not download the audio file."},
                           {"rust.audio.downloadRejected", "The audio file could not be downloaded."},
                           {"rust.audio.downloadReadFailed", "Could not read the downloaded audio file."}};
    co_return std::unexpected(fetch_failure(body.error(), codes));
  }
  // Only a sound is kept: a page of HTML or anything else the address answers is refused.
  auto kind = audio::audio_kind_of(*body);
  if (!kind)
    co_return std::unexpected(ui_error("rust.audio.downloadReadFailed",
                                       "Could not read the downloaded audio file.", json::object(),
                                       "the answer of " + http::safe_url(sound_url) + " is not a sound"));
  // The address may yield no usable name, so a fixed one stands in. It has to be put in before the
  // extension step, which would turn an empty name into a bare ".wav".
  std::string name = audio::sanitize_file_name(audio::sound_file_name_from_url(sound_url));
  if (!audio::is_plain_file_name(name)) name = "audio.mp3";  // empty, "." or ".."
  // A kind is certain here, so a name without an audio extension gets one: "horn" with the kind
  // "wav" is stored as "horn.wav" and shows up in the listing.
  name = visible_name(std::move(name), kind);
  auto created = co_await write_on_pool(*dir, name, std::move(*body));
  if (!created)
    co_return std::unexpected(ui_error("rust.audio.downloadSaveFailed",
                                       "Could not save the downloaded audio file.", json::object(),
                                       created.error().message));
  // As with the import, the name comes from the created path and the size is in whole KiB.
  co_return audio::AudioFile{name_text(created->path), created->bytes / 1024}.to_json();
}

// A whole number from 0 to 2^32 - 1 (the type check already refused fractions and other types).
shell::ValueCheck u32_value() {
  return [](const json& v) -> std::optional<std::string> {
    // The two number types are tested apart, because an unsigned value above the signed range
    // would turn negative when read as signed. 4294967295 passes; 4294967296 and -1 are refused.
    bool ok = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                     : v.get<std::int64_t>() >= 0 &&
                                           v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!ok) return "invalid value: integer `" + v.dump() + "`, expected u32";
    return std::nullopt;
  };
}

}  // namespace

// Each list must name every parameter and state that the command's steps read. The lambdas capture
// nothing, which matters for coroutines: captures live in the lambda object, not in the
// coroutine's own frame.
void register_audio_commands(CommandTable& t) {
  using namespace shell::param;
  using shell::text_bound::kName;
  using shell::text_bound::kTarget;
  // Registered with a hand-off because play_audio answers through its responder and works on
  // afterwards; the other commands answer with their return value. It also words its own errors,
  // so it does not go through at_edge.
  t.add_async_handoff(
      "play_audio",
      {auth(), app(), state(shell::StateKey::AudioPlaybackState), str("filename", kName), str("scope", kName),
       str("profileId", kName), number("volume"), opt_str("fnId", kName), opt_bool("overlap")},
      play_audio);
  // Needs no app(), since a preview does not use the library folder.
  t.add_async("preview_audio_url", {auth(), str("soundUrl", kTarget)},
              [](Call& c) -> awaitable<CommandResult> {
                co_return at_edge(co_await preview_audio_url_steps(c), "rust.audio.previewFailed",
                                  "Could not play the audio preview.");
              });
  t.add_async("list_audios", {auth(), app(), str("scope", kName), str("profileId", kName)},
              [](Call& c) -> awaitable<CommandResult> {
                // The listing has no await of its own, so it runs to its end in one go, as do the
                // rename and the delete below.
                co_return at_edge(list_audios_steps(c), "rust.audio.listFailed",
                                  "Could not load the audio library.");
              });
  t.add_async("import_audio",
              {auth(), app(), str("scope", kName), str("profileId", kName), str("dialogTitle", kName),
               str("filterName", kName)},
              [](Call& c) -> awaitable<CommandResult> {
                // The result is kept in a variable because it is examined before it goes through
                // at_edge.
                auto r = co_await import_audio_steps(c);
                // A closed dialog is not a failure: the plain word goes to the page as it is,
                // without the import's error message around it.
                if (!r && r.error() == "cancelled") co_return r;
                co_return at_edge(std::move(r), "rust.audio.importFailed",
                                  "Could not import the audio file.");
              });
  t.add_async("rename_audio",
              {auth(), app(), str("oldFilename", kName), str("newFilename", kName), str("scope", kName),
               str("profileId", kName)},
              [](Call& c) -> awaitable<CommandResult> {
                co_return at_edge(rename_audio_steps(c), "rust.audio.renameFailed",
                                  "Could not rename the audio file.");
              });
  t.add_async("delete_audio",
              {auth(), app(), str("filename", kName), str("scope", kName), str("profileId", kName)},
              [](Call& c) -> awaitable<CommandResult> {
                co_return at_edge(delete_audio_steps(c), "rust.audio.deleteFailed",
                                  "Could not delete the audio file.");
              });
  // u32_value refuses a page out of range before the steps run; the cast in
  // search_myinstants_steps depends on that.
  t.add_async(
      "search_myinstants",
      {auth(), str("query", kName), shell::param::page("page", shell::ArgType::Integer, true, u32_value())},
      [](Call& c) -> awaitable<CommandResult> {
        co_return at_edge(co_await search_myinstants_steps(c), "rust.audio.searchFailed",
                          "Could not search MyInstants.");
      });
  // The address has the bound kTarget, as in the preview, while names, scope and profile use
  // kName.
  t.add_async("download_myinstants",
              {auth(), app(), str("soundUrl", kTarget), str("scope", kName), str("profileId", kName)},
              [](Call& c) -> awaitable<CommandResult> {
                co_return at_edge(co_await download_myinstants_steps(c), "rust.audio.downloadFailed",
                                  "Could not download the audio file.");
              });
}

}  // namespace brimo::commands
