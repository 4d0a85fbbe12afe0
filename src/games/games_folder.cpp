/*
 * Keeps the record of installed games on disk, one folder per game id with a marker file inside.
 * Listing and launching both go through read_marker, which accepts a marker only if its id matches
 * the folder and its executable resolves inside that folder. Launching then repeats the path check
 * to get the resolved file and spawns it. Uninstalling needs just a valid id, so it also removes a
 * folder whose marker is damaged. Nothing is cached in memory: a call works from what is on disk
 * at that moment.
 */
#include "games/games_folder.hpp"

#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/strict_json.hpp"
#include "core/ui_message.hpp"

namespace brimo::games {

namespace fsys = std::filesystem;

namespace {
constexpr std::uintmax_t kMaxMarkerBytes = 64u << 10;

// Compares whole path components: with root /g/ab the path /g/abc/run fails at "abc", which a
// plain string prefix test would let through. The root itself fails too, since something must
// follow it. Both paths have to be resolved beforehand, because ".." is not interpreted here.
bool inside(const fsys::path& root, const fsys::path& p) {
  auto r = root.begin(), re = root.end();
  auto i = p.begin(), ie = p.end();
  for (; r != re; ++r, ++i)
    if (i == ie || *i != *r) return false;
  return i != ie;
}
}  // namespace

std::string invalid_file_name_error() {
  return ui_message_text("rust.games.invalidFileName", "The game contains an invalid file name.");
}

fsys::path games_dir(const fsys::path& data_dir) { return data_dir / "games"; }

std::optional<fsys::path> enclosed_executable(const fsys::path& game_dir, std::string_view relative) {
  if (relative.empty() || relative.size() > 1024 || relative.find('\0') != std::string_view::npos ||
      relative.find('\\') != std::string_view::npos)
    return std::nullopt;
  fsys::path rel(relative);
  if (rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  // Turns away "bin/../run" as well, although it would end up inside the folder.
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  auto root = fsys::canonical(game_dir, ec);
  if (ec) return std::nullopt;
  auto full = game_dir / rel;
  // Follows links in the part of the path that exists and tolerates a missing tail, so a result
  // does not mean the file is there; launch_game and the installer test for that separately.
  auto resolved = fsys::weakly_canonical(full, ec);
  if (ec || !inside(root, resolved)) return std::nullopt;
  return resolved;
}

std::string marker_text(const InstallMarker& m) {
  ordered_json o = ordered_json::object();
  o["schemaVersion"] = 1;
  o["id"] = m.id;
  o["version"] = m.version;
  o["executable"] = m.executable;
  return o.dump(2) + "\n";
}

std::optional<InstallMarker> read_marker(const fsys::path& game_dir, std::string_view id) {
  std::error_code ec;
  auto path = game_dir / kMarkerName;
  // A marker that is a link could point anywhere; the install writes a plain file.
  if (!fsys::is_regular_file(fsys::symlink_status(path, ec))) return std::nullopt;
  auto bytes = fs::read_file(path, kMaxMarkerBytes);
  if (!bytes) return std::nullopt;
  auto doc = strict_json::parse(*bytes, strict_json::Options{.max_depth = 8});
  if (!doc || !doc->is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto mid = text("id"), version = text("version"), exe = text("executable");
  // The id must equal the folder's name. A staging folder such as ".incoming-abc-123" may hold a
  // marker for "abc", but is not taken for an installed game.
  if (!mid || *mid != id || !version || version->empty() || version->size() > 128 || !exe)
    return std::nullopt;
  if (!enclosed_executable(game_dir, *exe)) return std::nullopt;
  return InstallMarker{*mid, *version, *exe};
}

std::expected<std::vector<InstallMarker>, std::string> installed_games(const fsys::path& data_dir) {
  std::vector<InstallMarker> out;
  auto dir = games_dir(data_dir);
  std::error_code ec;
  if (!fsys::exists(dir, ec)) return out;
  fsys::directory_iterator it(dir, ec), end;
  if (ec) return std::unexpected("cannot list " + dir.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("cannot list " + dir.string() + ": " + ec.message());
    auto name = it->path().filename().string();
    // is_directory follows links, so a link to a folder needs the second test to be skipped.
    if (!valid_game_id(name) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    if (auto m = read_marker(it->path(), name)) out.push_back(*m);
  }
  // Directory iteration has no defined order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::expected<std::string, std::string> launch_game(const fsys::path& data_dir, std::string_view id) {
  if (!valid_game_id(id)) return std::unexpected(invalid_file_name_error());
  auto dir = games_dir(data_dir) / std::string(id);
  std::error_code ec;
  // symlink_status does not follow links: a game folder that is itself a link counts as not
  // installed.
  if (!fsys::is_directory(fsys::symlink_status(dir, ec)))
    return std::unexpected(ui_message_text("rust.games.notInstalled", "This game is not installed."));
  auto marker = read_marker(dir, id);
  if (!marker)
    return std::unexpected(ui_message_text("rust.games.notInstalled", "This game is not installed."));
  // read_marker ran this check but keeps only the relative text; here the resolved path is needed,
  // and the file may be gone.
  auto exe = enclosed_executable(dir, marker->executable);
  if (!exe || !fsys::is_regular_file(*exe, ec))
    return std::unexpected(
        ui_message_text("rust.games.executableMissing", "The game executable could not be found."));
  process::SpawnOptions spawn;
  spawn.argv = {exe->string()};
  spawn.cwd = dir;
  auto child = process::spawn(spawn);
  if (!child)
    return std::unexpected(ui_error("rust.games.launchProcessFailed", "The game could not be started.",
                                    json::object(), child.error()));
  // Reaped when it ends; the game keeps running after the host exits.
  process::watch_exit(std::shared_ptr<process::Child>(std::move(*child)), nullptr);
  return exe->string();
}

std::expected<void, std::string> uninstall_game(const fsys::path& data_dir, std::string_view id) {
  if (!valid_game_id(id)) return std::unexpected(invalid_file_name_error());
  std::error_code ec;
  // A missing folder is no error for remove_all, and a link is removed without touching its
  // target.
  fsys::remove_all(games_dir(data_dir) / std::string(id), ec);
  if (ec)
    return std::unexpected(ui_error("rust.games.uninstallFailed", "The game could not be uninstalled.",
                                    json::object(), ec.message()));
  return {};
}

}  // namespace brimo::games
