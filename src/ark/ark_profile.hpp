#pragma once
// The managed ARK server's settings ("brimo-server.json" in the data folder): the record the page
// edits, its defaults, the strict reading of the file and of the page's record, and the checks that
// keep its texts from adding arguments, options or sections to the server's command line and
// configuration file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brimo::ark {

inline constexpr std::string_view kProfileFileName = "brimo-server.json";

struct ArkProfile {
  std::string server_name = "Brimo Live ARK";
  std::string map = "TheIsland";
  std::string server_password;
  std::string admin_password;  // the default RCON password unless the file names another
  std::uint16_t server_port = 7777;
  std::uint16_t query_port = 27015;
  std::uint16_t rcon_port = 32330;
  std::uint32_t max_players = 10;
  double xp_multiplier = 1.0;
  double harvest_multiplier = 1.0;
  double taming_multiplier = 1.0;
  double mating_multiplier = 1.0;
  double day_cycle_speed = 1.0;
  double day_time_speed = 1.0;
  double night_time_speed = 1.0;
  bool allow_gamma = true;
  double difficulty = 1.0;
  bool pve = false;
  std::string mods;

  bool operator==(const ArkProfile&) const = default;
};

// The defaults, with the default RCON password as the admin password.
ArkProfile default_profile();

// The record in the file's key order.
ordered_json profile_to_json(const ArkProfile& p);
// Reads a record: missing keys keep their defaults, unknown keys are ignored, a value of the wrong
// type (or out of its range) is refused with a plain text naming the key.
std::expected<ArkProfile, std::string> profile_from_json(const json& value);

// Refuses texts that would reach the command line or the ini as more than one value: answers the
// "rust.ark.invalidSetting" message naming the first offending key.
std::expected<void, std::string> validate_profile(const ArkProfile& p);

std::filesystem::path profile_path(const std::filesystem::path& data_dir);
// The saved settings, or the defaults when there is no file. A file that cannot be read or parsed is
// an error (and is left as it is). Blocking.
std::expected<ArkProfile, std::string> load_profile(const std::filesystem::path& data_dir);
// Writes the file atomically with mode 0600. Blocking.
std::expected<void, std::string> save_profile(const std::filesystem::path& data_dir, const ArkProfile& p);

}  // namespace brimo::ark
