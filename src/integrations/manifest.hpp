#pragma once
// The integrations manifest of the content service: what the Integrations page can install, and the
// download addresses of the dependencies. Read strictly into typed records; fetched anew at every use.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace brimo::mods {

struct Dep {
  std::string name;
  std::string extract;
};

struct ModInstall {
  std::string type;
  std::optional<std::string> folder;
};

struct Game {
  std::string id;
  std::string version = "0.0.0";
  std::string name;
  std::string kind;
  std::vector<std::string> process_names;
  std::optional<std::string> backup_exe;
  std::vector<Dep> deps;
  std::optional<std::string> mod_zip;
  ModInstall mod_install;
  bool needs_dotnet6 = false;
  std::optional<std::string> launch_exe;
  bool is_server() const { return kind == "server"; }
};

struct Manifest {
  std::map<std::string, std::string> dependencies;
  std::vector<Game> games;
  // The first entry with that id, byte for byte.
  const Game* find(std::string_view id) const;
};

inline constexpr std::size_t kMaxManifestBytes = 4u << 20;
inline constexpr std::size_t kMaxManifestDepth = 32;

// The document as JSON, bounded in size and nesting; objects keep the later of two equal keys.
std::expected<ordered_json, std::string> parse_manifest_json(std::string_view text);
// The record, or the reader's description of the fault.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The record, or the ui-message text ("rust.integrations.serverUnavailable", "...invalidManifest").
runtime::awaitable<std::expected<Manifest, std::string>> fetch_integrations_manifest();
// The document as the service sent it (any JSON), for the page.
runtime::awaitable<std::expected<ordered_json, std::string>> fetch_integrations_manifest_json();

}  // namespace brimo::mods
