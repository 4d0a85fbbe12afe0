#pragma once
// The games manifest of the content service ("/api/games/manifest"), kept under "games-cache" for
// offline use, its game records as the page reads them, and the language pack chosen for a locale.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brimo::games {

inline constexpr std::string_view kManifestPath = "/api/games/manifest";
inline constexpr std::size_t kMaxManifestBytes = 4u << 20;
inline constexpr std::size_t kMaxPresetBytes = 8u << 20;
inline constexpr std::size_t kMaxPackBytes = 8u << 20;

// The service's preset of a game ("/api/games/<id>/preset").
std::string preset_path(std::string_view game_id);

struct Manifest {
  std::string bytes;                           // as served (and kept)
  ordered_json games = ordered_json::array();  // normalised game records
};

// Parses and normalises a manifest text: an object with a "games" list; each entry an object with a
// valid id (others are left out), the record's fields with their defaults.
std::expected<Manifest, std::string> parse_manifest(std::string_view bytes);

std::filesystem::path kept_manifest_path(const std::filesystem::path& data_dir);

// The record of a game in the manifest, or nothing.
const ordered_json* find_game(const Manifest& m, std::string_view id);

// A language pack entry of "textCatalogs": {"path" on the content service, "sha256", "size"}.
struct PackEntry {
  std::string locale;
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};
// The pack for the locale, else its primary part, else "en"; nothing when none is published.
std::optional<PackEntry> pick_pack(const ordered_json& game, std::string_view locale);
bool valid_locale(std::string_view locale);

}  // namespace brimo::games
