#pragma once
// The profile configuration file: one profile's functions, command-table preferences and game text
// style, moved between installations by the export and import commands.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brimo {

struct ProfileConfigFile {
  std::uint8_t brimo_profile_config = 1;  // format marker; the export writes 1 and the import takes only 1
  json functions;                         // null when absent
  json table_prefs;
  json game_text_style;  // read also as "game_text_style"
};

// The file's bytes: the four members in record order, two-space indent, no final line break.
std::expected<std::string, std::string> write_profile_config_file(const ProfileConfigFile& config);
// The record as a JSON value with its members in record order (compact once dumped).
ordered_json profile_config_json(const ProfileConfigFile& config);
// Strict reading of the file's text; the error text describes the first problem found.
std::expected<ProfileConfigFile, std::string> read_profile_config_file(std::string_view text);
// The content check; its failure is an encoded ui-message.
std::expected<void, std::string> validate_profile_config(const ProfileConfigFile& config);

}  // namespace brimo
