// g++ 12 reports the coroutine frames of Boost.Asio as mismatched allocations (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "integrations/install.hpp"

#include <filesystem>

#include "core/url.hpp"
#include "integrations/manifest.hpp"
#include "integrations/placement.hpp"
#include "integrations/processes.hpp"
#include "integrations/records.hpp"
#include "session/server_config.hpp"
#include "trust/catalog.hpp"
#include "trust/download.hpp"
#include "trust/extract.hpp"
#include "trust/progress.hpp"
#include "trust/verify.hpp"

namespace brimo::mods {

namespace stdfs = std::filesystem;
using Result = std::expected<ordered_json, std::string>;

namespace {

// Reports progress for one phase. The percentage stays 0 unless given; only the last step of a run
// passes 100.
void step(shell::AppHandle& app, const std::string& id, const char* phase, const char* code,
          const char* fallback, json params = json::object(), std::uint32_t pct = 0) {
  trust::emit_integration_progress(app, id, phase, new_ui_message(code, fallback, params), pct);
}

std::string install_failed(const std::string& cause) {
  return ui_error("rust.integrations.installFailed", "The integration could not be installed.",
                  json::object(), cause);
}

// Only spaces are replaced, every other character passes unchanged: "my mod.zip" becomes
// "my%20mod.zip".
std::string percent_encode_spaces(const std::string& s) {
  std::string out;
  for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// canonical resolves links but needs both folders to exist. If either lookup fails, the paths are
// compared as text after normalising, so "/a/./b" still equals "/a/b" but links are not followed.
bool same_folder(const stdfs::path& a, const stdfs::path& b) {
  std::error_code ea, eb;
  auto ca = stdfs::canonical(a, ea);
  auto cb = stdfs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

// Looks through the install records of other games for a folder this game can share. A game with
// `backup_exe` matches only a folder that holds that file; other games match on one common process
// name. The first match in directory order wins, and that order is unspecified. A game without
// process names gets nothing, even when `backup_exe` is set.
std::optional<stdfs::path> find_reusable_mod_folder(const shell::AppHandle& app, const Game& game) {
  if (game.process_names.empty()) return std::nullopt;
  auto dir = installed_records_dir(app);
  if (!dir) return std::nullopt;
  std::error_code ec;
  // The error_code forms make an unreadable records folder end the search instead of throwing.
  stdfs::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto p = it->path();
    if (p.extension() != ".json" || p.stem().string() == game.id) continue;
    auto rec = read_install_record(app, p.stem().string());
    if (!rec) continue;
    std::error_code dec;
    // The folder may have been deleted since its record was written.
    if (!stdfs::is_directory(rec->dir, dec)) continue;
    if (game.backup_exe) {
      if (stdfs::exists(stdfs::symlink_status(stdfs::path(rec->dir) / *game.backup_exe, dec)))
        return stdfs::path(rec->dir);
      continue;
    }
    for (const auto& n : rec->process_names)
      if (std::find(game.process_names.begin(), game.process_names.end(), n) != game.process_names.end())
        return stdfs::path(rec->dir);
  }
  return std::nullopt;
}

// Everything a run set up that must go when it fails.
struct RunCleanup {
  // Filled in as the run proceeds. The package steps write to this journal through a pointer, so
  // the struct must stay in place until they finish.
  Journal journal;
  stdfs::path work;
  std::optional<stdfs::path> new_server_dir;
  // Set on success and on the early results that ask the user for something. It stops the
  // roll-back, but the work folder is removed either way.
  bool done = false;
  ~RunCleanup() {
    std::error_code ec;
    if (!done) {
      // Has to run before `work` is removed, because the journal's undo folder lies inside it.
      journal.roll_back();
      if (new_server_dir) stdfs::remove_all(*new_server_dir, ec);
    }
    if (!work.empty()) stdfs::remove_all(work, ec);
  }
};

}  // namespace

// `processName` is left out when no name is given; an empty string still counts as given and is
// written.
ordered_json install_result(const std::string& status, const UiMessage& message,
                            std::optional<std::string> process_name) {
  ordered_json r = ordered_json::object();
  r["status"] = status;
  r["message"] = encode_ui_message(message);
  if (process_name) r["processName"] = *process_name;
  return r;
}

namespace {

// Runs one installation from id check to record. The outcomes "needs_close" and "needs_path" are
// ordinary results, not errors: the caller can repeat the request with `allow_close` or an
// executable path. Failures are returned as error text, and integration_install shapes them for
// the page.
runtime::awaitable<Result> run_install(shell::AppHandle& app, InstallRequest req) {
  const std::string id = req.game_id;
  // Checked first because the id later becomes a folder name under the servers folder.
  if (!is_plain_id(id)) co_return std::unexpected(invalid_id_error(id));
  auto job = begin_integration_job(id);
  if (!job) co_return std::unexpected(job.error());
  auto manifest = co_await fetch_integrations_manifest();
  if (!manifest) co_return std::unexpected(manifest.error());
  const Game* found = manifest->find(id);
  if (!found) co_return std::unexpected(invalid_id_error(id));
  const Game game = *found;
  auto catalog = co_await trust::load_trust_catalog(app);
  if (!catalog) co_return std::unexpected(catalog.error());
  const bool server = game.is_server();
  const json named = {{"name", game.name}};
  step(app, id, "start", "rust.integrations.startingInstall", "Starting installation: {name}", named);

  // Declared before the destination is touched: from here on every co_return runs its destructor,
  // which undoes the run unless `done` is set.
  RunCleanup cleanup;
  stdfs::path game_dir;
  std::optional<std::string> manual = req.manual_exe_path;
  // An empty path counts as no path, so the search for a reusable folder still gets its turn.
  if (manual && manual->empty()) manual.reset();
  if (server) {
    auto servers = servers_dir(app);
    if (!servers) co_return std::unexpected(install_failed(servers.error()));
    game_dir = *servers / id;
    std::error_code ec;
    // Remembered only when nothing stood at that path, so a failed reinstall does not delete an
    // existing server. Set before the folder is created, which also covers a creation that fails
    // halfway.
    if (!stdfs::exists(stdfs::symlink_status(game_dir, ec))) cleanup.new_server_dir = game_dir;
    stdfs::create_directories(game_dir, ec);
    if (ec) co_return std::unexpected(install_failed(ec.message()));
  } else {
    auto names = game.process_names;
    auto scan = [names] { return find_running_game(names); };
    auto running = co_await runtime::blocking(std::move(scan));
    if (running && !req.allow_close) {
      // Nothing has been changed yet, so there is nothing to roll back.
      cleanup.done = true;
      co_return install_result(
          "needs_close",
          new_ui_message("rust.integrations.gameMustClose",
                         "The game is open and must be closed before installing the mod.", named),
          game.process_names.empty() ? std::string() : game.process_names.front());
    }
    if (running) {
      step(app, id, "close", "rust.integrations.closingGame", "Closing the game...", named);
      auto close = [names] { return close_game_processes(names); };
      auto closed = co_await runtime::blocking(std::move(close));
      if (!closed) co_return std::unexpected(closed.error());
      stdfs::path m = manual ? stdfs::path(*manual) : stdfs::path();
      // A manual path wins when it names a folder: "/games/x/game.exe" gives "/games/x". A bare
      // "game.exe" has no parent, so the folder of the process found running is used, which the
      // scan recorded before the game was closed.
      game_dir = manual && m.has_parent_path() ? m.parent_path() : stdfs::path(running->dir);
    } else if (manual) {
      stdfs::path m(*manual);
      // Rejects a path such as "/", which names no file. A bare "game.exe" passes here but leaves
      // an empty parent folder, and the destination check below stops it.
      if (!m.has_relative_path()) {
        co_return std::unexpected(ui_message_text("rust.integrations.invalidExecutablePath",
                                                  "The selected executable path is invalid."));
      }
      game_dir = m.parent_path();
    } else {
      // Last resort: the game is not running and no path was given.
      auto reuse = find_reusable_mod_folder(app, game);
      if (!reuse) {
        cleanup.done = true;
        co_return install_result("needs_path",
                                 new_ui_message("rust.integrations.selectExecutable",
                                                "The game was not detected. Select its executable.", named));
      }
      game_dir = *reuse;
      step(app, id, "reuse-path", "rust.integrations.reusingFolder",
           "Using the folder from the other mod already installed.", named);
    }
  }
  {
    std::error_code ec;
    // Covers every branch above, including an empty folder, before anything is downloaded.
    if (game_dir.empty() || !stdfs::exists(stdfs::symlink_status(game_dir, ec)))
      co_return std::unexpected(ui_error("rust.integrations.destinationMissing",
                                         "The installation destination does not exist.", json::object(),
                                         path_text(game_dir)));
  }
  auto earlier = read_install_record(app, id);
  bool update = false;
  // An update needs all of this: this one server id, an earlier server record for the same folder,
  // and a paper.jar still in it. Otherwise the package is placed as a fresh install.
  if (id == "minecraft-minigames" && server && earlier && earlier->kind == "server" &&
      !earlier->dir.empty() && same_folder(earlier->dir, game_dir)) {
    std::error_code ec;
    update = stdfs::is_regular_file(game_dir / "paper.jar", ec);
  }
  // An updated server folder holds earlier content, so a failed run must leave it standing.
  if (update) cleanup.new_server_dir.reset();

  auto originals = backups_dir(app, id);
  if (!originals) co_return std::unexpected(install_failed(originals.error()));
  auto work = trust::create_download_job_dir(app);
  if (!work) co_return std::unexpected(install_failed(work.error()));
  // Handed over at once, so each later exit removes the downloads.
  cleanup.work = *work;
  cleanup.journal.game_dir = game_dir;
  cleanup.journal.originals = *originals;
  // Kept inside the work folder, so a successful run clears the undo data along with the
  // downloads.
  cleanup.journal.undo = *work / "undo";
  if (earlier) cleanup.journal.own_files = earlier->files;

  if (game.backup_exe && !server) {
    const stdfs::path exe = game_dir / *game.backup_exe;
    std::error_code ec;
    // `backup_exe` comes from the manifest, so the joined path is checked to stay within the game
    // folder. A missing executable only skips the backup; the install goes on.
    if (path_inside(exe, game_dir) && stdfs::exists(stdfs::symlink_status(exe, ec))) {
      step(app, id, "backup", "rust.integrations.backingUpExecutable", "Backing up the executable...");
      auto backup_dir = game_dir / "gtaexebackup";
      const bool had_dir = stdfs::exists(stdfs::symlink_status(backup_dir, ec));
      stdfs::create_directories(backup_dir, ec);
      if (ec) co_return std::unexpected(install_failed(ec.message()));
      // Recorded only when this run made the folder, so a roll-back does not claim one left by an
      // earlier install.
      if (!had_dir) cleanup.journal.created_dirs.push_back(backup_dir);
      const auto copy = backup_dir / exe.filename();
      // The first copy is the unmodded executable: a later install keeps it.
      if (!stdfs::exists(stdfs::symlink_status(copy, ec))) {
        stdfs::copy_file(exe, copy, ec);
        if (ec)
          co_return std::unexpected(ui_error("rust.integrations.backupFailed",
                                             "Could not back up the executable.", json::object(),
                                             ec.message()));
        cleanup.journal.added_files.push_back(copy);
      }
    }
  }

  // Dependencies go in one at a time, in manifest order, before the main package. A missing URL,
  // an unsuitable name or a missing catalog entry ends the whole run, and the cleanup undoes the
  // dependencies already placed.
  for (const auto& dep : game.deps) {
    auto url = manifest->dependencies.find(dep.name);
    if (url == manifest->dependencies.end())
      co_return std::unexpected(ui_message_text("rust.integrations.dependencyUrlMissing",
                                                "The manifest does not provide a URL for {name}.",
                                                json{{"name", dep.name}}));
    // The name becomes "<name>.zip" and "dep_<name>" in the work folder, so it must not carry path
    // parts.
    if (!is_plain_id(dep.name))
      co_return std::unexpected(install_failed("dependency name is not a plain file name"));
    auto artifact = trust::find_trusted_artifact(*catalog, "dependency:" + dep.name);
    if (!artifact) co_return std::unexpected(artifact.error());
    // The limit is derived from the size in the catalog, not from the file that arrives.
    const auto limit = trust::extraction_limit(artifact->size);
    const auto archive = *work / (dep.name + ".zip");
    auto got = co_await trust::download_integration_file(app, id, url->second, archive, dep.name,
                                                         req.access_token, *artifact);
    if (!got) co_return std::unexpected(got.error());
    step(app, id, "extract", "rust.integrations.extractingDependency", "Extracting {name}...",
         json{{"name", dep.name}});
    // The lambda below copies what it captures. The journal goes in as a pointer so that entries
    // reach `cleanup.journal`; a copied journal would be thrown away and the roll-back would know
    // nothing of these files.
    Journal* journal = &cleanup.journal;
    auto place = [=] {
      return install_dependency_package(game_dir, archive, *work / ("dep_" + dep.name), dep.extract, dep.name,
                                        limit, journal);
    };
    // Awaited before the loop goes on, so only one step at a time writes to the journal.
    auto placed = co_await runtime::blocking(std::move(place));
    if (!placed) co_return std::unexpected(placed.error());
    step(app, id, "dep-done", "rust.integrations.dependencyInstalled", "{name} installed.",
         json{{"name", dep.name}});
  }

  // Holds the files of the main package only and stays empty without `mod_zip`. Dependency files
  // are not added, so uninstalling leaves them in place.
  std::vector<std::string> files;
  if (game.mod_zip) {
    // Used both as a file name in the work folder and as the last part of the download URL.
    if (!is_plain_id(*game.mod_zip))
      co_return std::unexpected(install_failed("modZip is not a plain file name"));
    auto artifact = trust::find_trusted_artifact(*catalog, "integration:" + game.id, *game.mod_zip);
    if (!artifact) co_return std::unexpected(artifact.error());
    const auto limit = trust::extraction_limit(artifact->size);
    // Only the URL is encoded: "pack one.zip" is requested as "pack%20one.zip", while the archive
    // on disk keeps its space.
    auto url = content_api_url("/integrations/files/" + percent_encode_spaces(*game.mod_zip));
    if (!url) co_return std::unexpected(url.error());
    const auto archive = *work / *game.mod_zip;
    auto got = co_await trust::download_integration_file(app, id, *url, archive, "mod " + game.name,
                                                         req.access_token, *artifact);
    if (!got) co_return std::unexpected(got.error());
    step(app, id, "extract", "rust.integrations.extractingAndCopying", "Extracting and copying files...");
    Journal* journal = &cleanup.journal;
    const stdfs::path work_dir = *work;
    const ModInstall rule = game.mod_install;
    auto place = [=] {
      return place_main_package(work_dir, archive, game_dir, rule, limit, server, update, journal);
    };
    auto placed = co_await runtime::blocking(std::move(place));
    if (!placed) co_return std::unexpected(placed.error());
    files = std::move(*placed);
  }

  // Written once all files are in place. If the write fails, the run is rolled back, so no files
  // stay behind without a record that uninstall could use.
  InstallRecord record;
  record.kind = game.kind;
  record.dir = path_text(game_dir);
  record.files = files;
  record.version = game.version;
  record.process_names = game.process_names;
  if (auto w = write_install_record(app, id, record); !w)
    co_return std::unexpected(install_failed(w.error()));
  // From here the destructor keeps the installed files and removes only the work folder.
  cleanup.done = true;
  step(app, id, "done", "rust.integrations.installed", "{name} installed successfully!", named, 100);
  co_return install_result(
      "success", new_ui_message("rust.integrations.installed", "{name} installed successfully!", named));
}

}  // namespace

// Some errors from run_install are passed on unchanged from helpers, so they are given the page's
// message form here, with a general text as fallback.
runtime::awaitable<Result> integration_install(shell::AppHandle& app, InstallRequest request) {
  auto r = co_await run_install(app, std::move(request));
  if (!r)
    co_return std::unexpected(ensure_ui_message(r.error(), "rust.integrations.installFailed",
                                                "The integration could not be installed."));
  co_return r;
}

// Removes what the record lists and deletes the record last, so a failed attempt can be repeated.
// For a mod the listed files go and saved originals come back; for a server the whole folder goes.
runtime::awaitable<Result> integration_uninstall(shell::AppHandle& app, std::string id) {
  auto fail = [](std::string e) {
    return std::unexpected(ensure_ui_message(std::move(e), "rust.integrations.uninstallFailed",
                                             "The integration could not be uninstalled."));
  };
  if (!is_plain_id(id)) co_return fail(invalid_id_error(id));
  auto job = begin_integration_job(id);
  if (!job) co_return fail(job.error());
  auto record = read_install_record(app, id);
  if (!record)
    co_return fail(ui_message_text("rust.integrations.installRecordMissing",
                                   "No installation record was found to uninstall."));
  const stdfs::path dir(record->dir);
  std::error_code ec;
  if (record->kind != "server") {
    // Without a backups folder the files are still deleted, but no original is restored.
    auto originals = backups_dir(app, id);
    std::vector<std::string> left;
    std::vector<stdfs::path> folders;
    for (const auto& f : record->files) {
      const stdfs::path p(f);
      // Only what lies inside the record's own folder is ever deleted.
      if (!path_inside(p, dir)) continue;
      // symlink_status looks at the link itself, so a dangling link is still found and removed
      // without touching its target. A file that is already gone is no error; its original is
      // still restored.
      if (stdfs::exists(stdfs::symlink_status(p, ec))) {
        stdfs::remove(p, ec);
        // Asks whether the path is still there instead of trusting the error code. A file that
        // stays is kept for a later attempt, and its original is not moved over it.
        if (stdfs::exists(stdfs::symlink_status(p, ec))) {
          left.push_back(f);
          continue;
        }
      }
      if (originals) {
        // Originals mirror the layout of the game folder: with `dir` "/g", the file
        // "/g/mods/a.dll" has its original at "mods/a.dll" under the backups folder.
        const auto saved = *originals / p.lexically_normal().lexically_relative(dir.lexically_normal());
        if (stdfs::exists(stdfs::symlink_status(saved, ec))) {
          stdfs::rename(saved, p, ec);
          if (ec) {
            // A rename fails across file systems, so the original is copied instead, links staying
            // links. The saved one is deleted only after the copy succeeded.
            stdfs::copy(saved, p, stdfs::copy_options::copy_symlinks, ec);
            if (!ec) stdfs::remove(saved, ec);
          }
        }
      }
      // Collects each parent folder once, climbing while it is still inside `dir`: "/g/a/b/f.dll"
      // gives "/g/a/b" and then "/g/a".
      for (auto parent = p.parent_path(); path_inside(parent, dir); parent = parent.parent_path()) {
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
      }
    }
    // Deepest first, by number of path parts: "/g/a/b" has four and goes before "/g/a" with three.
    // In the other order "/g/a" would still contain "b" and could not be removed.
    std::stable_sort(folders.begin(), folders.end(), [](const stdfs::path& a, const stdfs::path& b) {
      return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const auto& f : folders) stdfs::remove(f, ec);  // only when empty
    if (!left.empty()) {
      // The record shrinks to the files that could not be deleted, so the next attempt deals with
      // just those. The backups folder is kept, since they may still need their originals.
      record->files = left;
      (void)write_install_record(app, id, *record);
      co_return fail(ui_error("rust.integrations.uninstallFailed",
                              "The integration could not be uninstalled.", json::object(),
                              "could not delete " + left.front()));
    }
    if (originals) stdfs::remove_all(*originals, ec);
  } else {
    auto servers = servers_dir(app);
    // The folder is deleted recursively, so it must be a direct child of the servers folder:
    // "servers/x" passes, "servers/x/y" and "servers" itself do not.
    if (!servers || !path_inside(dir, *servers) ||
        dir.lexically_normal().parent_path() != servers->lexically_normal())
      co_return fail(ui_error("rust.integrations.removeServerFolderFailed",
                              "Could not remove the server folder.", json::object(),
                              "the server folder is not inside the servers folder"));
    auto st = stdfs::symlink_status(dir, ec);
    // The check above compares path text only and cannot tell that the folder is a link to
    // somewhere else.
    if (stdfs::is_symlink(st)) {
      co_return fail(ui_error("rust.integrations.removeServerFolderFailed",
                              "Could not remove the server folder.", json::object(),
                              "the server folder is a link"));
    }
    // A folder that is already gone counts as uninstalled, and its record is still cleared below.
    if (stdfs::exists(st)) {
      stdfs::remove_all(dir, ec);
      if (ec)
        co_return fail(ui_error("rust.integrations.removeServerFolderFailed",
                                "Could not remove the server folder.", json::object(), ec.message()));
    }
  }
  delete_install_record(app, id);
  trust::emit_integration_progress(
      app, id, "done", new_ui_message("rust.integrations.uninstalled", "Uninstalled successfully."), 100);
  co_return install_result("success",
                           new_ui_message("rust.integrations.uninstalled", "Uninstalled successfully."));
}

}  // namespace brimo::mods
