#pragma once
// Looking a download up in the catalogue and checking its bytes as they stream: the count never
// passes the trusted size, and at the end count and SHA-256 must match exactly.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trust/catalog.hpp"

namespace brimo::trust {

// A copy of the entry with that id (and file name and version, when given), or the
// "rust.trust.artifactNotTrusted" ui-message text.
std::expected<TrustedArtifact, std::string> find_trusted_artifact(
    const ArtifactCatalog& catalog, std::string_view id, std::optional<std::string_view> file = std::nullopt,
    std::optional<std::string_view> version = std::nullopt);

enum class TrustMismatch { TooLarge, SizeMismatch, HashMismatch };
enum class VerifyOutcome { Verified, SizeMismatch, HashMismatch };

std::string_view mismatch_cause(TrustMismatch kind);
// The "rust.trust.integrityCheckFailed" ui-message for a download named `display_name`.
std::string mismatch_error(TrustMismatch kind, std::string_view display_name);

// One download's check; made for one artifact, used once.
class ArtifactVerifier {
 public:
  explicit ArtifactVerifier(const TrustedArtifact& artifact);
  ~ArtifactVerifier();
  ArtifactVerifier(ArtifactVerifier&&) noexcept;
  ArtifactVerifier& operator=(ArtifactVerifier&&) noexcept;

  // Before the chunk is written anywhere. A chunk that would pass the size is refused and not hashed.
  std::optional<TrustMismatch> update(std::string_view chunk);
  // Once, after the last chunk.
  VerifyOutcome finish();

  std::uint64_t bytes_seen() const { return seen_; }
  std::uint64_t expected_size() const { return size_; }

 private:
  std::string expected_hex_;
  struct Digest;
  std::unique_ptr<Digest> digest_;
  std::uint64_t size_ = 0;
  std::uint64_t seen_ = 0;
};

// False, or the service configuration's error text: no configuration ever skips the catalogue.
std::expected<bool, std::string> debug_loopback_mode();

// Lower-case hexadecimal SHA-256 of a whole file (streamed), for tools and tests.
std::expected<std::string, std::string> sha256_file_hex(const std::string& path);

}  // namespace brimo::trust
