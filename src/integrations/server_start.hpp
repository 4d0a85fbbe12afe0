#pragma once
// Starting an installed game server: the manifest's launch program, else a start script or server
// archive found in its folder, else the folder opened for the user. Minecraft servers first need the
// user's EULA acceptance, written into the server's own files.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo::mods {

std::vector<std::filesystem::path> collect_server_files(const std::filesystem::path& folder);
std::optional<std::filesystem::path> find_start_script(const std::filesystem::path& folder);
bool minecraft_eula_accepted(const std::filesystem::path& folder);
std::expected<void, std::string> accept_minecraft_eula(const std::filesystem::path& folder);

// Opens an address or a folder with the desktop's default handler (GIO), the address as one value.
std::expected<void, std::string> open_with_default_handler(const std::string& uri);

runtime::awaitable<std::expected<ordered_json, std::string>> server_start(shell::AppHandle& app,
                                                                          std::string game_id,
                                                                          bool accept_eula);

}  // namespace brimo::mods
