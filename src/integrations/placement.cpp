/*
 * Puts the files of an integration package into a game or server folder. A package for a game is
 * unpacked into a working folder, a rule picks the part to use, and a recursive copy hands each
 * file to one function that replaces what stood there. A Journal, when given, is shared by these
 * steps: it records added files, saved files and new folders, so that roll_back can return the
 * folder to its earlier state. Servers take another path: a first install is unpacked straight
 * into the server folder, while an update clears old plugin files and merges the rest around
 * protected settings and worlds.
 */
#include "integrations/placement.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include "core/text.hpp"
#include "core/ui_message.hpp"
#include "trust/extract.hpp"

namespace brimo::mods {

namespace stdfs = std::filesystem;

namespace {

// Folds ASCII letters only and compares other bytes exactly, so the result does not depend on the
// locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Entries of a folder in name order (the order of copies, so records do not depend on the file system).
std::expected<std::vector<stdfs::directory_entry>, std::string> sorted_entries(const stdfs::path& dir) {
  std::vector<stdfs::directory_entry> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec), end;
  if (ec) return std::unexpected(ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    out.push_back(*it);
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop at once.
  // Without this test a listing cut short would pass for a complete one.
  if (ec) return std::unexpected(ec.message());
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return out;
}

// Creates `dir` and its missing parents, noting in the journal each folder it made.
std::expected<void, std::string> make_dirs(const stdfs::path& dir, Journal* journal) {
  // Collects the missing folders from the innermost outwards. With /g present and /g/Mods/a
  // wanted, the list is /g/Mods/a, /g/Mods, and the loop below creates it in reverse.
  std::vector<stdfs::path> missing;
  for (stdfs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link ends the search even if it leads nowhere.
    // The is_directory test at the end follows links and refuses that case.
    if (stdfs::exists(stdfs::symlink_status(p, ec))) break;
    missing.push_back(p);
    // The root is its own parent, so without this the loop would not end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec;
    if (!stdfs::create_directory(*it, ec) && ec) return std::unexpected(ec.message());
    if (journal) journal->created_dirs.push_back(*it);
  }
  std::error_code ec;
  // Also catches a plain file standing where the folder should be.
  if (!stdfs::is_directory(dir, ec)) return std::unexpected(std::string("not a folder: ") + path_text(dir));
  return {};
}

// Moves (or copies, across file systems) `from` to `to`, making `to`'s folder.
std::expected<void, std::string> move_aside(const stdfs::path& from, const stdfs::path& to,
                                            bool keep_source) {
  std::error_code ec;
  stdfs::create_directories(to.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // With keep_source the rename is skipped and the source stays in place.
  if (!keep_source) {
    stdfs::rename(from, to, ec);
    if (!ec) return {};
  }
  // A rename cannot cross file systems; its error is dropped and a copy is tried instead.
  ec.clear();
  // A link is copied as a link, so what is saved is the entry itself and not the file it leads to.
  stdfs::copy(from, to, stdfs::copy_options::copy_symlinks | stdfs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  if (!keep_source) stdfs::remove(from, ec);
  return {};
}

// Saves what stands at `target` before a package file replaces it.
std::expected<void, std::string> save_replaced(const stdfs::path& target, Journal* journal) {
  // Without a journal nothing is saved, and a target outside the game folder is not recorded
  // either.
  if (!journal || !path_inside(target, journal->game_dir)) return {};
  // The path below the game folder is reused under both stores: /g/Mods/a.dll in game folder /g
  // becomes Mods/a.dll in `originals` and in `undo`.
  const auto rel = target.lexically_normal().lexically_relative(journal->game_dir.lexically_normal());
  std::error_code ec;
  const auto original = journal->originals / rel;
  // The first copy is the game's own file; a later install must not replace it with a modded one.
  const bool own = std::find(journal->own_files.begin(), journal->own_files.end(), path_text(target)) !=
                   journal->own_files.end();
  // A lasting copy is made only if the file is not listed as the integration's own, a store for
  // originals is set, and that store has no copy yet.
  if (!own && !journal->originals.empty() && !stdfs::exists(stdfs::symlink_status(original, ec))) {
    // Copied and not moved, because the same file is still needed for the undo store below.
    if (auto r = move_aside(target, original, true); !r) return r;
    journal->new_originals.push_back(original);
  }
  const auto undo = journal->undo / rel;
  // If two packages of one run replace the same file, the second finds the undo copy present and
  // leaves it, so a roll-back returns to the state before the first.
  if (!stdfs::exists(stdfs::symlink_status(undo, ec))) {
    if (auto r = move_aside(target, undo, false); !r) return r;
    journal->replaced.push_back(target);
  }
  return {};
}

// Replaces one file. Anything that stood there before this run is saved first, and a failed save
// stops the copy before the target is touched further.
std::expected<void, std::string> copy_one(const stdfs::path& source, const stdfs::path& target,
                                          Journal* journal) {
  std::error_code ec;
  auto st = stdfs::symlink_status(target, ec);
  const bool existed = stdfs::exists(st);
  // A real folder is refused, while a link to a folder is not a folder to symlink_status and is
  // replaced like a file.
  if (existed && stdfs::is_directory(st))
    return std::unexpected("Copiar " + path_text(source) + ": Is a directory");
  // A file this same run added needs no saving, since roll_back simply deletes it.
  bool ours = false;
  if (journal)
    ours = std::find(journal->added_files.begin(), journal->added_files.end(), target) !=
           journal->added_files.end();
  if (existed && !ours) {
    if (auto r = save_replaced(target, journal); !r)
      return std::unexpected("Copiar " + path_text(source) + ": " + r.error());
  }
  // Whatever stands there (a link included) is replaced, never written through.
  stdfs::remove(target, ec);
  ec.clear();
  stdfs::copy_file(source, target, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("Copiar " + path_text(source) + ": " + ec.message());
  // Only a target that did not exist is noted as added. A replaced one is already in `replaced`,
  // and roll_back treats the two differently.
  if (journal && !existed) journal->added_files.push_back(target);
  return {};
}

}  // namespace

std::string path_text(const stdfs::path& p) {
  const std::string s = p.string();
  if (text::is_valid_utf8(s)) return s;
  // Dumping with the replace handler swaps invalid bytes for U+FFFD, and parsing the result back
  // removes the JSON quoting.
  return json::parse(json(s).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

// Compares the paths part by part without asking the disk, so links are not resolved. Comparing
// parts and not characters keeps /games/ab from counting as inside /games/a.
bool path_inside(const stdfs::path& p, const stdfs::path& dir) {
  auto a = p.lexically_normal();
  auto b = dir.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  // At least one real part must follow the folder's own, so a folder is not inside itself: /g in
  // /g gives false and /g/x in /g gives true.
  for (; ai != a.end(); ++ai)
    if (!ai->empty() && *ai != "..") return true;
  return false;
}

// Undoes the run in an order that matters: added files go first, saved files return, new originals
// are dropped, and the folders come last because they can be removed only once empty.
void Journal::roll_back() {
  std::error_code ec;
  for (auto it = added_files.rbegin(); it != added_files.rend(); ++it) stdfs::remove(*it, ec);
  for (const auto& target : replaced) {
    const auto rel = target.lexically_normal().lexically_relative(game_dir.lexically_normal());
    // Clears the package's file out of the way before the saved entry is moved back to its place.
    stdfs::remove(target, ec);
    (void)move_aside(undo / rel, target, false);
  }
  for (const auto& o : new_originals) stdfs::remove(o, ec);
  // Parents were noted before their children, so walking backwards removes the children first. A
  // folder that still holds something else stays.
  for (auto it = created_dirs.rbegin(); it != created_dirs.rend(); ++it)
    stdfs::remove(*it, ec);  // only when empty
  // With the lists empty, a second call finds nothing to undo.
  added_files.clear();
  replaced.clear();
  new_originals.clear();
  created_dirs.clear();
}

// Searches below the root, without testing the root's own name. All entries of one folder are
// compared in name order up to a match; failing that, the subfolder added last is searched first,
// so after a and b the search enters b.
std::optional<stdfs::path> find_folder_named(const stdfs::path& root, std::string_view name) {
  std::vector<stdfs::path> stack{root};
  std::size_t listed = 0;
  // Caps the number of folders visited at one million.
  while (!stack.empty() && listed++ < 1'000'000) {
    auto dir = stack.back();
    stack.pop_back();
    auto entries = sorted_entries(dir);
    // A folder that cannot be listed is skipped, and the search goes on with the others.
    if (!entries) continue;
    for (const auto& e : *entries) {
      std::error_code ec;
      // Links are not followed, so a link back to a parent cannot make the search run in circles.
      if (e.is_symlink(ec) || !e.is_directory(ec)) continue;
      if (ascii_iequals(e.path().filename().string(), name)) return e.path();
      stack.push_back(e.path());
    }
  }
  return std::nullopt;
}

// Copies the contents of `source`, not the folder itself, and appends each target to `files` in
// copy order. It stops at the first fault and leaves what was copied; taking that back is the job
// of the journal's roll_back.
std::expected<void, std::string> copy_folder_tree(const stdfs::path& source, const stdfs::path& destination,
                                                  std::vector<stdfs::path>& files, Journal* journal) {
  // Runs before the listing, so an empty source folder is created at the destination as well.
  if (auto r = make_dirs(destination, journal); !r) return r;
  auto entries = sorted_entries(source);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    std::error_code ec;
    const auto target = destination / e.path().filename();
    // Links in a package are left out and do not appear in `files`.
    if (e.is_symlink(ec)) continue;
    if (e.is_directory(ec)) {
      if (auto r = copy_folder_tree(e.path(), target, files, journal); !r) return r;
      continue;
    }
    if (auto r = copy_one(e.path(), target, journal); !r) return r;
    files.push_back(target);
  }
  return {};
}

std::expected<std::vector<stdfs::path>, std::string> apply_mod_install_rule(const stdfs::path& package,
                                                                            const stdfs::path& game_dir,
                                                                            const ModInstall& rule,
                                                                            Journal* journal) {
  std::vector<stdfs::path> files;
  std::expected<void, std::string> r;
  // Chooses which part of the package goes where. With folder "Files" and a package holding
  // x/Files/a.dll, subfolderToDir gives a.dll in the game folder and subfolderToMods gives
  // Mods/a.dll.
  if (rule.type == "wholeToMods") {
    r = copy_folder_tree(package, game_dir / "Mods", files, journal);
  } else if (rule.type == "subfolderToDir" || rule.type == "subfolderToMods") {
    if (!rule.folder)
      return std::unexpected(ui_error("rust.integrations.invalidPackage",
                                      "The integration package is incomplete or invalid.", json::object(),
                                      "modInstall.folder is missing"));
    // The name is matched at any depth and without regard to ASCII case.
    auto found = find_folder_named(package, *rule.folder);
    if (!found)
      return std::unexpected(ui_error("rust.integrations.invalidPackage",
                                      "The integration package is incomplete or invalid.", json::object(),
                                      "subfolder '" + *rule.folder + "' was not found"));
    r = copy_folder_tree(*found, rule.type == "subfolderToDir" ? game_dir : game_dir / "Mods", files,
                         journal);
  } else if (rule.type == "gta") {
    // A chaosmod folder anywhere in the package means that the whole package belongs in the game
    // folder. It is tested first, so a scripts folder beside it does not narrow the copy.
    if (find_folder_named(package, "chaosmod")) {
      r = copy_folder_tree(package, game_dir, files, journal);
    } else if (auto scripts = find_folder_named(package, "scripts")) {
      // The destination is spelled "scripts" whatever case the package uses.
      r = copy_folder_tree(*scripts, game_dir / "scripts", files, journal);
    } else {
      r = copy_folder_tree(package, game_dir, files, journal);
    }
  } else {
    // A type not named above lands here and copies the whole package, so a misspelt type gives no
    // error.
    r = copy_folder_tree(package, game_dir, files, journal);
  }
  if (!r) return std::unexpected(r.error());
  return files;
}

// Unpacks a dependency and copies either its bin folder's contents or all of it into the game
// folder.
std::expected<void, std::string> install_dependency_package(const stdfs::path& game_dir,
                                                            const stdfs::path& archive,
                                                            const stdfs::path& extraction_dir,
                                                            const std::string& extract_rule,
                                                            const std::string& dependency_name,
                                                            std::uint64_t limit, Journal* journal) {
  if (auto r = trust::extract_zip_safely(archive, extraction_dir, limit); !r) return r;
  // The list is needed for the call and then dropped; files of a dependency are known to the
  // journal but not returned to the caller.
  std::vector<stdfs::path> discarded;
  if (extract_rule == "binSubfolder") {
    auto bin = find_folder_named(extraction_dir, "bin");
    if (!bin)
      return std::unexpected(ui_message_text("rust.integrations.dependencyFolderMissing",
                                             "A required folder is missing from {name}.",
                                             json{{"name", dependency_name}}));
    return copy_folder_tree(*bin, game_dir, discarded, journal);
  }
  return copy_folder_tree(extraction_dir, game_dir, discarded, journal);
}

// The result lists the files placed for a game. Both server branches return an empty list and
// don't use the journal or the rule.
std::expected<std::vector<std::string>, std::string> place_main_package(
    const stdfs::path& work_dir, const stdfs::path& archive, const stdfs::path& game_dir,
    const ModInstall& rule, std::uint64_t limit, bool is_server, bool server_update, Journal* journal) {
  if (!is_server) {
    if (auto r = trust::extract_zip_safely(archive, work_dir / "mod", limit); !r)
      return std::unexpected(r.error());
    auto files = apply_mod_install_rule(work_dir / "mod", game_dir, rule, journal);
    if (!files) return std::unexpected(files.error());
    std::vector<std::string> out;
    for (const auto& f : *files) out.push_back(path_text(f));
    return out;
  }
  // An update is unpacked beside the server first, because the merge has to decide file by file
  // what may be overwritten.
  if (server_update) {
    if (auto r = trust::extract_zip_safely(archive, work_dir / "server-update", limit); !r)
      return std::unexpected(r.error());
    if (auto r = deploy_server_update(work_dir / "server-update", game_dir); !r)
      return std::unexpected(r.error());
    return std::vector<std::string>{};
  }
  // A first install has no settings to keep, so it is unpacked directly into the server folder.
  if (auto r = trust::extract_zip_safely(archive, game_dir, limit); !r) return std::unexpected(r.error());
  return std::vector<std::string>{};
}

// Expects a key relative to the server folder, in lower case and with forward slashes, as
// merge_server_update builds it. Another spelling would miss the tables.
bool is_protected_server_path(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kFolders = {"world", "world_nether", "world_the_end",
                                                               "config"};
  static constexpr std::array<std::string_view, 12> kTop = {
      "eula.txt",        "ops.json",        "help.yml",          "bukkit.yml",
      "spigot.yml",      "commands.yml",    "whitelist.json",    "usercache.json",
      "banned-ips.json", "permissions.yml", "server.properties", "banned-players.json"};
  static constexpr std::array<std::string_view, 8> kPlugin = {"plugins/bstats/config.yml",
                                                              "plugins/spark/config.json",
                                                              "plugins/viarewind/config.yml",
                                                              "plugins/viaversion/config.yml",
                                                              "plugins/viabackwards/config.yml",
                                                              "plugins/viarewind-legacy-support/config.yml",
                                                              "plugins/brimominecraftlua/config.yml",
                                                              "plugins/brimominecraftlua/script-data"};
  // Without a slash, find returns npos and the whole key is taken. world/region/x gives "world"
  // and is protected; worldedit/x gives "worldedit" and is not.
  auto first = key.substr(0, key.find('/'));
  if (std::find(kFolders.begin(), kFolders.end(), first) != kFolders.end()) return true;
  // The full key is compared, so ops.json counts at the top level only and not inside a plugin's
  // folder.
  if (std::find(kTop.begin(), kTop.end(), key) != kTop.end()) return true;
  if (std::find(kPlugin.begin(), kPlugin.end(), key) != kPlugin.end()) return true;
  // The closing slash covers what lies inside script-data without catching a neighbour such as
  // script-data-old.
  return key.starts_with("plugins/brimominecraftlua/script-data/");
}

namespace {

// A path that does not exist counts as removed. A link is deleted itself, and the folder it leads
// to is left alone.
std::expected<void, std::string> remove_path(const stdfs::path& p) {
  std::error_code ec;
  auto st = stdfs::symlink_status(p, ec);
  if (!stdfs::exists(st)) return {};
  if (stdfs::is_directory(st)) {
    stdfs::remove_all(p, ec);
  } else {
    stdfs::remove(p, ec);
  }
  if (ec) return std::unexpected("Remover " + path_text(p) + ": " + ec.message());
  return {};
}

// Copies the package over the server folder, adding and overwriting but deleting nothing that the
// package lacks. `prefix` carries the path from the package's root, which the protection test
// needs at each level.
std::expected<void, std::string> merge_server_update(const stdfs::path& source,
                                                     const stdfs::path& destination,
                                                     const std::string& prefix) {
  std::error_code ec;
  stdfs::create_directories(destination, ec);
  if (ec) return std::unexpected(ec.message());
  auto entries = sorted_entries(source);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    const std::string name = e.path().filename().string();
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    std::string key = rel;
    std::replace(key.begin(), key.end(), '\\', '/');
    key = lower_ascii(key);
    const auto target = destination / name;
    // Protection holds only for what exists. An existing config folder is skipped whole, without
    // looking inside, while a server without one receives the package's version.
    if (is_protected_server_path(key) && stdfs::exists(stdfs::symlink_status(target, ec))) continue;
    if (e.is_symlink(ec)) continue;
    if (e.is_directory(ec)) {
      if (auto r = merge_server_update(e.path(), target, rel); !r) return r;
      continue;
    }
    // A link at the target is replaced, not written through.
    auto tst = stdfs::symlink_status(target, ec);
    if (stdfs::is_symlink(tst)) stdfs::remove(target, ec);
    // Drops any error left by the status query or the removal, so the test after the copy speaks
    // of the copy alone.
    ec.clear();
    stdfs::copy_file(e.path(), target, stdfs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected("Copiar " + path_text(e.path()) + ": " + ec.message());
  }
  return {};
}

}  // namespace

// The removals must come before the merge: the merge deletes nothing, and running them afterwards
// would remove files it had just delivered.
std::expected<void, std::string> deploy_server_update(const stdfs::path& package,
                                                      const stdfs::path& server_dir) {
  // Scripts that the new package no longer contains would otherwise stay beside the new ones.
  if (auto r = remove_path(server_dir / "plugins" / "BrimoMinecraftLua" / "scripts"); !r) return r;
  if (auto r = remove_path(server_dir / "plugins" / ".paper-remapped"); !r) return r;
  std::error_code ec;
  if (stdfs::is_directory(server_dir / "plugins", ec)) {
    auto entries = sorted_entries(server_dir / "plugins");
    if (entries) {
      for (const auto& e : *entries) {
        std::error_code fec;
        // is_regular_file follows links, so the second test is needed to leave a linked jar in
        // place.
        if (!e.is_regular_file(fec) || e.is_symlink(fec)) continue;
        const auto n = lower_ascii(e.path().filename().string());
        if (!n.ends_with(".jar")) continue;
        // These jars carry a version in their names, so the new file would not overwrite the old
        // one and both would remain. ViaVersion-1.jar is matched through its lower-case form; a
        // jar of any other plugin is kept.
        if (n == "brimominecraftlua.jar" || n.starts_with("brimominecraftlua-") ||
            n.starts_with("viaversion-") || n.starts_with("viabackwards-") || n.starts_with("viarewind-")) {
          if (auto r = remove_path(e.path()); !r) return r;
        }
      }
    }
  }
  // The empty prefix makes the keys start at the server folder, as the protection tables expect.
  return merge_server_update(package, server_dir, "");
}

}  // namespace brimo::mods
