#pragma once
// The games folder ("games" in the data folder): one folder per installed game named by its id, with
// the install marker ".brimo-game.json" that names the version and the executable. Every function
// blocks (files, processes): call them on the blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "games/game_id.hpp"

namespace brimo::games {

inline constexpr std::string_view kMarkerName = ".brimo-game.json";

struct InstallMarker {
  std::string id;
  std::string version;
  std::string executable;  // relative to the game's folder, "/" separated
};

std::filesystem::path games_dir(const std::filesystem::path& data_dir);

// The executable's path when `relative` is relative, has no ".." and, with every link resolved, stays
// inside `game_dir`; nothing otherwise.
std::optional<std::filesystem::path> enclosed_executable(const std::filesystem::path& game_dir,
                                                         std::string_view relative);

std::string marker_text(const InstallMarker& m);
// The marker of the game folder, when it is there, parses, names this id and a safe executable.
std::optional<InstallMarker> read_marker(const std::filesystem::path& game_dir, std::string_view id);

// {"id", "version"} per folder with a valid marker, sorted by id; an error when the folder cannot be
// listed (a missing folder is an empty list).
std::expected<std::vector<InstallMarker>, std::string> installed_games(const std::filesystem::path& data_dir);

// Starts the game's executable in the game's folder without waiting; answers the executable's path
// or a ui-message text (invalidFileName, notInstalled, executableMissing, launchProcessFailed).
std::expected<std::string, std::string> launch_game(const std::filesystem::path& data_dir,
                                                    std::string_view id);

// Removes the game's folder (nothing when absent); a ui-message text on failure.
std::expected<void, std::string> uninstall_game(const std::filesystem::path& data_dir, std::string_view id);

std::string invalid_file_name_error();

}  // namespace brimo::games
