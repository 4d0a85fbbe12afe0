#pragma once
// Where the integration installs the ARK server and SteamCMD, the server's GameUserSettings.ini as the
// host writes it (only the keys the settings own, the rest of the file kept as it was) and the
// server's argument list.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ark/ark_profile.hpp"

namespace brimo::ark {

inline constexpr std::string_view kArkGameId = "ark-server";
inline constexpr std::string_view kSteamAppId = "376030";

// The integration's server folder: "servers/ark-server" in the data folder.
std::filesystem::path server_dir(const std::filesystem::path& data_dir);
std::filesystem::path server_executable(const std::filesystem::path& server);
std::filesystem::path steamcmd_script(const std::filesystem::path& server);
std::filesystem::path game_user_settings(const std::filesystem::path& server);

// The ini text with the settings' keys set in their sections; every other line stays, in its place.
// The profile must have passed validate_profile.
std::string merge_game_user_settings(std::string_view existing, const ArkProfile& p);
// Reads the present file (if any), merges and writes it atomically with mode 0600. Blocking.
std::expected<void, std::string> write_game_user_settings(const std::filesystem::path& server,
                                                          const ArkProfile& p);

// The server's argv: the executable, the map with its URL-style options (no password, no free text)
// and the switches.
std::vector<std::string> server_arguments(const std::filesystem::path& server, const ArkProfile& p);

}  // namespace brimo::ark
