/*
 * Finds a download in the trusted catalogue and checks its bytes against the entry found. The
 * artifact that find_trusted_artifact answers can set up an ArtifactVerifier, whose update counts
 * and hashes chunks as they arrive and whose finish compares count and digest; mismatch_error
 * words a failure for the user. sha256_file_hex stands apart and hashes a file on disk.
 */
#include "trust/verify.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/text.hpp"
#include "core/ui_message.hpp"
#include "session/server_config.hpp"

namespace brimo::trust {

// ctx is null when the allocation fails; update then skips hashing and finish answers
// HashMismatch.
struct ArtifactVerifier::Digest {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Digest() { EVP_MD_CTX_free(ctx); }
};

std::expected<TrustedArtifact, std::string> find_trusted_artifact(const ArtifactCatalog& catalog,
                                                                  std::string_view id,
                                                                  std::optional<std::string_view> file,
                                                                  std::optional<std::string_view> version) {
  auto not_trusted = [] {
    return std::unexpected(
        ui_message_text("rust.trust.artifactNotTrusted",
                        "The selected download is not present in the independent security catalog."));
  };
  for (const auto& a : catalog.artifacts) {
    // The first entry with the id decides: if its file or version differs, later entries with the
    // same id are not tried.
    if (a.id != id) continue;
    if (file && a.file != *file) return not_trusted();
    // An entry without a version fails whenever the caller asks for one.
    if (version && (!a.version || *a.version != *version)) return not_trusted();
    return a;
  }
  return not_trusted();
}

std::string_view mismatch_cause(TrustMismatch kind) {
  switch (kind) {
    case TrustMismatch::TooLarge:
      return "download exceeded the trusted size";
    case TrustMismatch::SizeMismatch:
      return "download size did not match the trusted size";
    case TrustMismatch::HashMismatch:
      return "download SHA-256 did not match the trusted hash";
  }
  return "download SHA-256 did not match the trusted hash";
}

std::string mismatch_error(TrustMismatch kind, std::string_view display_name) {
  return ui_error("rust.trust.integrityCheckFailed",
                  "The download of {name} failed the independent security check and was blocked.",
                  json{{"name", std::string(display_name)}}, std::string(mismatch_cause(kind)));
}

// The expected hash is lower-cased because finish compares it as text with lower-case hex.
ArtifactVerifier::ArtifactVerifier(const TrustedArtifact& artifact)
    : expected_hex_(text::to_lower_ascii(artifact.sha256)),
      digest_(std::make_unique<Digest>()),
      size_(artifact.size) {
  if (digest_->ctx) EVP_DigestInit_ex(digest_->ctx, EVP_sha256(), nullptr);
}
// Defaulted here and not in the header, where Digest is still incomplete and unique_ptr could not
// delete it.
ArtifactVerifier::~ArtifactVerifier() = default;
ArtifactVerifier::ArtifactVerifier(ArtifactVerifier&&) noexcept = default;
ArtifactVerifier& ArtifactVerifier::operator=(ArtifactVerifier&&) noexcept = default;

std::optional<TrustMismatch> ArtifactVerifier::update(std::string_view chunk) {
  const std::uint64_t n = chunk.size();
  // The first test keeps seen_ + n from wrapping in the second. With size_ 100 and seen_ 90, a
  // chunk of 20 is refused.
  if (n > std::numeric_limits<std::uint64_t>::max() - seen_ || seen_ + n > size_) {
    // The refused bytes still count, stopping at the maximum: in that example seen_ becomes 110,
    // so a later finish answers SizeMismatch.
    seen_ = n > std::numeric_limits<std::uint64_t>::max() - seen_ ? std::numeric_limits<std::uint64_t>::max()
                                                                  : seen_ + n;
    return TrustMismatch::TooLarge;
  }
  seen_ += n;
  if (digest_->ctx) EVP_DigestUpdate(digest_->ctx, chunk.data(), chunk.size());
  return std::nullopt;
}

VerifyOutcome ArtifactVerifier::finish() {
  // Size comes first, so a download cut short is reported as such and not as a wrong hash.
  if (seen_ != size_) return VerifyOutcome::SizeMismatch;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!digest_->ctx || EVP_DigestFinal_ex(digest_->ctx, md, &len) != 1) return VerifyOutcome::HashMismatch;
  return text::to_hex_lower(md, len) == expected_hex_ ? VerifyOutcome::Verified : VerifyOutcome::HashMismatch;
}

// The configuration is loaded only for its error; its contents don't change the answer.
std::expected<bool, std::string> debug_loopback_mode() {
  auto config = current_server_config();
  if (!config) return std::unexpected(config.error());
  return false;
}

// Reads in pieces of up to 1 MiB, so memory use doesn't grow with the file. An empty file gives
// the digest of no bytes, not an error.
std::expected<std::string, std::string> sha256_file_hex(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      EVP_MD_CTX_free(ctx);
      return std::unexpected(why);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return text::to_hex_lower(md, len);
}

}  // namespace brimo::trust
