#pragma once
// The trusted-artifact catalogue: every file an install downloads must be listed in it by id, file
// name, exact size and SHA-256. It is fetched from a fixed address of its own (a build setting, never
// changed at run time: it is the trust anchor), checked strictly, chosen against the local cache with
// rollback protection, and the cache is rewritten byte for byte when the published one wins.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "shell/app.hpp"

namespace brimo::trust {

struct TrustedArtifact {
  std::string id;
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> version;
  bool operator==(const TrustedArtifact&) const = default;
};

struct ArtifactCatalog {
  std::uint32_t schema_version = 1;
  std::uint64_t manifest_version = 0;
  std::string algorithm;
  std::vector<TrustedArtifact> artifacts;
};

inline constexpr std::size_t kMaxCatalogBytes = 2'097'152;
inline constexpr std::size_t kMaxArtifacts = 2048;
inline constexpr std::uint64_t kMaxArtifactSize = 68'719'476'736ull;
inline constexpr std::string_view kCatalogUserAgent = "RivivOvevo-Artifact-Trust/1.0";

// The parsed catalogue, or the plain reason it was refused.
std::expected<ArtifactCatalog, std::string> validate_trust_catalog(std::string_view text);

// Same schema, algorithm and artifacts in the same order (manifestVersion is not compared).
bool same_catalog_content(const ArtifactCatalog& a, const ArtifactCatalog& b);

struct CatalogChoice {
  ArtifactCatalog catalog;
  bool from_remote = false;
  bool rewrite_cache = false;
};
// Writes the rollback lines to standard error as it decides.
std::expected<CatalogChoice, std::string> choose_trust_catalog(std::optional<ArtifactCatalog> remote,
                                                               std::optional<ArtifactCatalog> cached);

std::expected<std::filesystem::path, std::string> trust_cache_path(const shell::AppHandle& app);
std::optional<ArtifactCatalog> read_trust_cache(const std::filesystem::path& path);
std::expected<void, std::string> write_trust_cache(const std::filesystem::path& path, std::string_view bytes);

struct RemoteCatalog {
  ArtifactCatalog catalog;
  std::string bytes;
};
runtime::awaitable<std::expected<RemoteCatalog, std::string>> fetch_remote_catalog();

// The catalogue for one install, or the "rust.trust.catalogUnavailable" ui-message text.
runtime::awaitable<std::expected<ArtifactCatalog, std::string>> load_trust_catalog(
    const shell::AppHandle& app);

namespace trust_detail {
// Test-only, never reachable from page, manifest or service input: the trust anchors and
// "host:port:address:port" connection mappings of the catalogue fetch, so a local HTTPS host can
// answer for the built-in address. The address, TLS and every check stay as they are.
struct TestTransport {
  std::string ca_file;
  std::vector<std::string> connect_to;
};
void set_test_transport(std::optional<TestTransport> transport);
std::optional<TestTransport> test_transport();
}  // namespace trust_detail

}  // namespace brimo::trust
