#pragma once
// Placing extracted packages into a game or server folder. Every file a copy replaces is saved first:
// once for good (the game's original, restored by the uninstall) and once for the run, so a failed
// install can be undone. Blocking: run on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integrations/manifest.hpp"

namespace brimo::mods {

// What one install changed in the game folder, so it can be undone.
struct Journal {
  std::filesystem::path game_dir;
  std::filesystem::path originals;     // lasting copies of replaced game files, by path inside game_dir
  std::filesystem::path undo;          // this run's copies of replaced files
  std::vector<std::string> own_files;  // placed by an earlier install of the same id: never "originals"
  std::vector<std::filesystem::path> added_files;
  std::vector<std::filesystem::path> created_dirs;
  std::vector<std::filesystem::path> replaced;       // targets whose previous file is under `undo`
  std::vector<std::filesystem::path> new_originals;  // lasting copies made by this run
  // Restores the game folder as it was before the run (best effort; reports nothing).
  void roll_back();
};

// Breadth-first by listing, ASCII case ignored; the root's own name never matches.
std::optional<std::filesystem::path> find_folder_named(const std::filesystem::path& root,
                                                       std::string_view name);

// Copies the tree (files in name order); appends each target to `files`. Links in the source are skipped.
std::expected<void, std::string> copy_folder_tree(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  std::vector<std::filesystem::path>& files,
                                                  Journal* journal);

std::expected<std::vector<std::filesystem::path>, std::string> apply_mod_install_rule(
    const std::filesystem::path& package, const std::filesystem::path& game_dir, const ModInstall& rule,
    Journal* journal);

std::expected<void, std::string> install_dependency_package(const std::filesystem::path& game_dir,
                                                            const std::filesystem::path& archive,
                                                            const std::filesystem::path& extraction_dir,
                                                            const std::string& extract_rule,
                                                            const std::string& dependency_name,
                                                            std::uint64_t limit, Journal* journal);

std::expected<std::vector<std::string>, std::string> place_main_package(const std::filesystem::path& work_dir,
                                                                        const std::filesystem::path& archive,
                                                                        const std::filesystem::path& game_dir,
                                                                        const ModInstall& rule,
                                                                        std::uint64_t limit, bool is_server,
                                                                        bool server_update, Journal* journal);

// The Minecraft server update: old scripts, remapped plugins and plugin jars removed, then the package
// merged over the server while worlds, settings and saved plugin data stay.
std::expected<void, std::string> deploy_server_update(const std::filesystem::path& package,
                                                      const std::filesystem::path& server_dir);
bool is_protected_server_path(std::string_view key);

// Path text for records (invalid text replaced).
std::string path_text(const std::filesystem::path& p);
// `p` lies inside `dir`, component by component (after lexical normalisation), and is not `dir`.
bool path_inside(const std::filesystem::path& p, const std::filesystem::path& dir);

}  // namespace brimo::mods
