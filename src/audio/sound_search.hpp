#pragma once
// The sound site's search: the query it is sent and the clips read from its answer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brimo::audio {

inline constexpr std::size_t kMaxSearchDepth = 16;

// "name=<query>&page=<n>" encoded as application/x-www-form-urlencoded.
std::string search_query(std::string_view name, std::uint32_t page);

struct MiSound {
  std::string name;
  std::string sound_url;
};
// The search answer (`MiResponse`, its clips `MiRaw`) as the page's records, absolute addresses made
// from relative ones; an error text when the answer is invalid.
std::expected<std::vector<MiSound>, std::string> read_search_answer(std::string_view body,
                                                                    std::string_view origin);

}  // namespace brimo::audio
