// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "games/games_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <mutex>
#include <random>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "games/games_folder.hpp"
#include "live/live_client.hpp"
#include "session/server_config.hpp"
#include "session/session.hpp"
#include "shell/command_helpers.hpp"
#include "trust/catalog.hpp"
#include "trust/download.hpp"
#include "trust/extract.hpp"
#include "trust/verify.hpp"

namespace brimo {

namespace games {
namespace {
// Allocated once and not destroyed at exit, so a thread still running during shutdown can lock it.
// Guards the map below.
std::mutex& installs_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// An entry exists from the moment a command claims the id until its install and launch have
// finished. Hold installs_mutex for every access.
std::map<std::string, int>& installs() {
  static auto* m = new std::map<std::string, int>;
  return *m;
}
}  // namespace

// Returns a copy taken under the lock, so the caller can walk it while installs go on.
std::map<std::string, int> installs_running() {
  std::lock_guard l(installs_mutex());
  return installs();
}
}  // namespace games

namespace commands {
namespace {

namespace fsys = std::filesystem;
using games::valid_game_id;

// Fills the {game} placeholder in the message texts.
json game_param(const std::string& game) {
  json p = json::object();
  p["game"] = game;
  return p;
}

void emit_progress(shell::AppHandle& app, const std::string& id, const char* phase, int pct) {
  json p = json::object();
  p["gameId"] = id;
  p["pct"] = pct;
  p["phase"] = phase;
  app.emit("game-progress", p);
}

// One to 64 ASCII characters: "1.2.0+b3" passes, "1.2 beta" fails on the space. This stays within
// the 128 that read_marker accepts, so a version installed here can be read back.
bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_' || c == '+'))
      return false;
  return true;
}

// The package's address: an http(s) address as given, a path on the content service, or a file name
// under the content service's "/api/games/files/".
std::expected<std::string, std::string> package_url(const std::string& zip) {
  if (zip.starts_with("https://") || zip.starts_with("http://")) return zip;
  // A leading "//" is kept out of this branch because it would read as a host rather than a path
  // on the service.
  if (zip.starts_with("/") && !zip.starts_with("//")) return content_api_url(zip);
  if (!fs::is_plain_file_name(zip))
    return std::unexpected(std::string("the package name is not a file name"));
  // "chess.zip" becomes "/api/games/files/chess.zip" on the content service.
  return content_api_url("/api/games/files/" + zip);
}

std::string random_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

// Extracts, checks the entry, writes the marker and swaps the new folder into place. Blocking.
std::expected<void, std::string> place_game(const fsys::path& data, const std::string& id,
                                            const fsys::path& archive, std::uint64_t trusted_size,
                                            const std::string& entry, const std::string& version) {
  auto games_dir = games::games_dir(data);
  std::error_code ec;
  fsys::create_directories(games_dir, ec);
  if (ec)
    return std::unexpected(ui_error("rust.games.extractFailed", "Could not extract the downloaded game.",
                                    json::object(), ec.message()));
  // Staged inside the games folder so that the final rename stays on one file system; rename
  // cannot move a folder across mounts.
  auto incoming = games_dir / (".incoming-" + id + "-" + random_suffix());
  // Runs on every return and removes whatever then has the staging name: a half-built folder after
  // a failure, the old version after an exchange, nothing after a plain rename.
  struct Cleanup {
    fsys::path p;
    ~Cleanup() {
      std::error_code e;
      if (!p.empty()) fsys::remove_all(p, e);
    }
  } cleanup{incoming};
  fsys::create_directory(incoming, ec);
  if (ec)
    return std::unexpected(ui_error("rust.games.extractFailed", "Could not extract the downloaded game.",
                                    json::object(), ec.message()));
  // The limit is worked out from the size in the trusted artifact, not from what the archive says
  // about itself.
  if (auto x = trust::extract_zip_safely(archive, incoming, trust::extraction_limit(trusted_size)); !x)
    return std::unexpected(ui_error("rust.games.extractFailed", "Could not extract the downloaded game.",
                                    json::object(), x.error()));
  // Checked only after extraction, when links that came out of the archive exist and can be
  // resolved.
  auto exe = games::enclosed_executable(incoming, entry);
  if (!exe || !fsys::is_regular_file(fsys::symlink_status(*exe, ec)))
    return std::unexpected(ui_error("rust.games.executableMissingAfterInstall",
                                    "The game executable was not found after installation.", json::object(),
                                    "entry " + entry));
  // The extractor keeps no mode bits: the entry is the one file that must run.
  ::chmod(exe->c_str(), 0755);
  // Written before the swap, so the folder never appears under its final name without a marker.
  games::InstallMarker marker{id, version, entry};
  if (auto w = fs::write_atomic(incoming / games::kMarkerName, games::marker_text(marker)); !w)
    return std::unexpected(ui_error("rust.games.installMarkerFailed",
                                    "Could not finish the game installation.", json::object(), w.error()));
  // symlink_status makes a dangling link count as present, so it goes through the exchange, which
  // swaps the link itself. Without a target a plain rename does, as there is nothing to keep
  // whole.
  auto target = games_dir / id;
  if (fsys::exists(fsys::symlink_status(target, ec))) {
    // One step: the old version stays whole until the new one takes its place.
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
      return std::unexpected(ui_error("rust.games.installSwapFailed",
                                      "Could not replace the installed game with the verified version.",
                                      json::object(), std::string(std::strerror(errno))));
  } else if (::rename(incoming.c_str(), target.c_str()) != 0) {
    return std::unexpected(ui_error("rust.games.installSwapFailed",
                                    "Could not replace the installed game with the verified version.",
                                    json::object(), std::string(std::strerror(errno))));
  }
  (void)fs::fsync_dir(games_dir);
  return {};
}

// Runs one install from catalog lookup to launch. The trusted artifact and the address are settled
// before any download starts, and a failing step ends the job with its error. The strings are
// taken by value because the coroutine outlives suspensions, while app is a reference and must
// stay valid until the end. A failed launch does not undo the install: the new version stays in
// place.
awaitable<std::expected<void, std::string>> install_and_launch(shell::AppHandle& app, std::string token,
                                                               std::string id, std::string zip,
                                                               std::string entry, std::string version) {
  auto data = app.app_data_dir();
  if (!data)
    co_return std::unexpected(ui_error("rust.games.installFailed",
                                       "The game could not be installed or opened.", json::object(),
                                       data.error()));
  auto catalog = co_await trust::load_trust_catalog(app);
  if (!catalog) co_return std::unexpected(catalog.error());
  // The artifact is looked up by id alone; zip, entry and version come from the caller and do not
  // influence which one is chosen.
  auto artifact = trust::find_trusted_artifact(*catalog, "game:" + id);
  if (!artifact) co_return std::unexpected(artifact.error());
  auto url = package_url(zip);
  if (!url)
    co_return std::unexpected(
        ui_error("rust.games.downloadFailed", "Could not download {game}.", game_param(id), url.error()));
  auto job = trust::create_download_job_dir(app);
  if (!job)
    co_return std::unexpected(ui_error("rust.games.downloadSaveFailed", "Could not save the downloaded game.",
                                       json::object(), job.error()));
  // Lives in the coroutine frame, so the downloaded package stays available through extraction and
  // is deleted on success and failure alike.
  struct JobCleanup {
    fsys::path p;
    ~JobCleanup() {
      std::error_code e;
      fsys::remove_all(p, e);
    }
  } job_cleanup{*job};

  trust::VerifiedDownload d;
  d.url = *url;
  d.destination = *job / "package.zip";
  d.access_token = token;
  d.artifact = *artifact;
  // An atomic cannot be copied, so copies of the callback share this one. Starting at -1 lets the
  // first 0 percent through.
  auto last = std::make_shared<std::atomic<int>>(-1);
  d.on_progress = [&app, id, last, size = artifact->size](std::uint64_t received, std::uint64_t expected) {
    // When the expected length is 0, the artifact's size serves as the total.
    int pct = static_cast<int>(trust::download_percent(received, expected ? expected : size));
    // Reports whole-percent changes only: 41, 41, 42 gives two events, since the second call finds
    // its own value already stored.
    if (last->exchange(pct) == pct) return;
    {
      // The inner scope releases the mutex before the event is sent, so a listener that calls
      // installs_running does not wait on it.
      std::lock_guard l(games::installs_mutex());
      games::installs()[id] = pct;
    }
    emit_progress(app, id, "download", pct);
  };
  auto pending = trust::download_verified(std::move(d));
  auto got = co_await std::move(pending);
  if (!got) {
    const auto& f = got.error();
    switch (f.kind) {
      // The only kind that shows the user a status; it fills {status} next to {game}.
      case trust::DownloadErrorKind::HttpStatus: {
        json params = game_param(id);
        params["status"] = f.status;
        co_return std::unexpected(ui_error("rust.games.downloadRequestFailed",
                                           "The download for {game} failed (HTTP {status}).", params,
                                           f.cause));
      }
      case trust::DownloadErrorKind::Mismatch:
        co_return std::unexpected(trust::mismatch_error(f.mismatch, id));
      // Shown like a package that fails verification for its size, so both cases give the same
      // message.
      case trust::DownloadErrorKind::ContentTooLarge:
        co_return std::unexpected(trust::mismatch_error(trust::TrustMismatch::TooLarge, id));
      case trust::DownloadErrorKind::CreateDirectory:
      case trust::DownloadErrorKind::CreateFile:
      case trust::DownloadErrorKind::Write:
        co_return std::unexpected(ui_error("rust.games.downloadSaveFailed",
                                           "Could not save the downloaded game.", json::object(), f.cause));
      default:
        co_return std::unexpected(
            ui_error("rust.games.downloadFailed", "Could not download {game}.", game_param(id), f.cause));
    }
  }
  // Captures copies because the work runs on another thread. The size passed on is the trusted
  // one.
  auto place = [d = *data, id, archive = *job / "package.zip", size = artifact->size, entry, version] {
    return place_game(d, id, archive, size, entry, version);
  };
  // Extraction and file writes block, so they leave the coroutine's thread.
  auto placed = co_await runtime::blocking(std::move(place));
  if (!placed) co_return std::unexpected(placed.error());
  auto launch = [d = *data, id] { return games::launch_game(d, id); };
  auto launched = co_await runtime::blocking(std::move(launch));
  if (!launched)
    co_return std::unexpected(
        ensure_ui_message(launched.error(), "rust.games.launchFailed", "The game could not be opened."));
  co_return std::expected<void, std::string>{};
}

// Checks the request, claims the game id, waits for the job, then gives the id back before
// reporting the result. The session token comes first, so nothing else is looked at without one.
awaitable<CommandResult> game_install_launch(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return std::unexpected(token.error());
  const json& game = c.value("game");
  // A missing field or one that is not a string reads as empty. An empty version is refused below;
  // an empty entry is refused by enclosed_executable once the package is extracted.
  auto text = [&](const char* key) {
    auto it = game.find(key);
    return it != game.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string id = text("id"), zip = text("zip"), entry = text("entry"), version = text("version");
  if (!valid_game_id(id)) co_return std::unexpected(games::invalid_file_name_error());
  if (!valid_version(version))
    co_return std::unexpected(ui_message_text("rust.games.invalidVersion",
                                              "The downloadable game does not provide a valid version."));
  {
    // The test and the claim share one lock; apart, two calls for the same game could both find it
    // free and install at once. Other games may install in parallel.
    std::lock_guard l(games::installs_mutex());
    if (games::installs().contains(id))
      co_return std::unexpected(ui_error("rust.games.installFailed",
                                         "The game could not be installed or opened.", json::object(),
                                         "an install of this game already runs"));
    games::installs()[id] = 0;
  }
  shell::AppHandle& app = c.app();
  auto job = install_and_launch(app, *token, id, zip, entry, version);
  auto done = co_await std::move(job);
  {
    // Released on failure too, otherwise the game could not be installed again while the program
    // runs.
    std::lock_guard l(games::installs_mutex());
    games::installs().erase(id);
  }
  // Sent whether or not the install worked: it ends the progress display, and the outcome travels
  // in the command's result.
  emit_progress(app, id, "done", 100);
  if (!done)
    co_return std::unexpected(ensure_ui_message(done.error(), "rust.games.installFailed",
                                                "The game could not be installed or opened."));
  co_return ordered_json(nullptr);
}

}  // namespace

shell::AsyncBody game_install_launch_body() { return game_install_launch; }

}  // namespace commands
}  // namespace brimo
