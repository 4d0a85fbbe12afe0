#pragma once
// The local preset cache ("games-cache/presets/<id>.preset"): each preset sealed with AES-256-GCM under
// a per-install key kept like the refresh token (Secret Service, else a private 0600 file), the game id
// and the preset's hash bound in as associated data, so a file moved to another game, edited or
// sealed under another key does not open. Blocking (files, D-Bus): call on the blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brimo::games {

// The first 16 lower-case hex digits of the SHA-256 of the preset as served: its "presetHash".
std::string preset_hash_of(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The 32-byte key of this installation, made on first use.
std::expected<std::string, std::string> preset_key(const std::filesystem::path& data_dir);

std::string seal_preset(const std::string& key, std::string_view game_id, std::string_view preset_hash,
                        std::string_view preset);
struct OpenedPreset {
  std::string preset_hash;
  std::string preset;
};
// Nothing when the text is not a sealed preset of this game under this key.
std::optional<OpenedPreset> open_preset(const std::string& key, std::string_view game_id,
                                        std::string_view sealed);

std::filesystem::path preset_file(const std::filesystem::path& data_dir, std::string_view game_id);

enum class PresetReadError { Missing, KeyUnavailable, Unverifiable };
// The cached preset of a game, opened and checked.
std::expected<OpenedPreset, PresetReadError> read_cached_preset(const std::filesystem::path& data_dir,
                                                                std::string_view game_id);
std::expected<void, std::string> write_cached_preset(const std::filesystem::path& data_dir,
                                                     std::string_view game_id, std::string_view preset_hash,
                                                     std::string_view preset);

}  // namespace brimo::games
