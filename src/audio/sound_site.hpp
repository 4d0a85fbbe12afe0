#pragma once
// Requests to outside sound addresses: the public sound site's search and its sound files. No token,
// cookie or key goes to them; each call has a client of its own and a cap on the body it keeps.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "audio/sound_search.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "session/server_config.hpp"

namespace brimo::audio {

inline constexpr std::string_view kSoundUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
// A clip of the site is a few hundred KiB; past these the answer is refused instead of held in memory.
inline constexpr std::uint64_t kMaxSoundBytes = 8u << 20;
inline constexpr std::uint64_t kMaxSearchBytes = 2u << 20;

// The site's origin: BRIMO_SOUND_SITE_URL, else the build's; https unless it is this device.
std::expected<std::string, std::string> sound_site_origin(EnvReader env = read_env);

// Which step of a fetch failed.
enum class FetchFailure { Client, Network, Rejected, Read };
struct FetchError {
  FetchFailure kind;
  long status = 0;
  std::string cause;
};
// GET of an http(s) address with the sound requests' User-Agent, following up to 10 redirects.
runtime::awaitable<std::expected<std::string, FetchError>> fetch_body(std::string url,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::uint64_t max_bytes);

}  // namespace brimo::audio
