#pragma once
// Viewers' profile pictures for webhook actions: the game's picture settings ("actionPayload"), the
// trusted picture hosts, the process-wide download service (two downloads at a time, an in-memory
// cache) and the conversion to a fitted PNG in Base64.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"

namespace brimo {

inline constexpr std::string_view kTestProfileImageUrl = "brimo-test://profile-image";
inline constexpr std::uint64_t kAvatarMaxDownload = 2097152;  // 2 MiB

struct ProfileImageConfig {
  std::string field;
  std::string encoding;
  std::uint32_t max_side = 0;
  std::vector<std::string> path_prefixes;
};
struct ActionPayloadConfig {
  std::optional<ProfileImageConfig> profile_image;
};

// Reads the payload configuration: the reader's error text on a wrong type, a bad integer or an
// over-long array form.
std::expected<ActionPayloadConfig, std::string> read_action_payload_config(const json& value);
std::expected<void, std::string> validate_profile_image_config(const ProfileImageConfig& config);
std::expected<void, std::string> validate_avatar_url(const url::WebUrl& u);

class AvatarCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::uint64_t kMaxBytes = 16777216;
  static constexpr std::chrono::seconds kMaxAge{600};

  std::optional<std::string> get(const std::string& key, Clock::time_point now = Clock::now());
  void put(const std::string& key, std::string text, Clock::time_point now = Clock::now());
  std::uint64_t total_bytes();
  std::size_t size();

 private:
  struct Entry {
    std::string text;
    Clock::time_point inserted;
  };
  std::mutex m_;
  std::map<std::string, Entry> entries_;
  std::uint64_t total_ = 0;
};

// The fitted PNG of a picture, in Base64 (CPU work).
std::expected<std::string, std::string> encode_avatar_png_base64(std::string bytes, std::uint32_t max_side);
// The built-in 256 x 256 RGBA test picture.
const std::string& test_profile_picture();

struct AvatarField {
  std::string field;
  std::string base64;
};

// Nothing, a field with its Base64 text, or an error text (which never fails the webhook).
runtime::awaitable<std::expected<std::optional<AvatarField>, std::string>> resolve_profile_image(
    const json& action_payload, const url::WebUrl& webhook, std::optional<std::string> picture_url);

// The download of one picture through the service: cache, queue, redirects checked, size cap.
runtime::awaitable<std::expected<std::string, std::string>> fetch_avatar_base64(const url::WebUrl& picture,
                                                                                std::uint32_t max_side);

namespace profile_images_detail {
AvatarCache& cache();
// Test-only, never reachable from page or viewer input: the trust anchors and "host:443:address:port"
// connection mappings of picture downloads, so a local HTTPS host can stand in for the trusted picture
// hosts. Every check still runs on the address as given, and TLS verifies that host name.
struct TestTransport {
  std::string ca_file;
  std::vector<std::string> connect_to;
};
void set_test_transport(std::optional<TestTransport> transport);
}  // namespace profile_images_detail

}  // namespace brimo
