// The sound site's search answer: any bytes are either refused with a reason or read into clips whose
// addresses are the answer's own absolute ones or the origin followed by the answer's path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../check.hpp"
#include "audio/sound_search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view origin = "https://sounds.brimo.example";
  auto clips = brimo::audio::read_search_answer(body, origin);
  if (!clips) {
    FUZZ_CHECK(!clips.error().empty());
    return 0;
  }
  FUZZ_CHECK(clips->size() <= size);
  for (const auto& c : *clips) FUZZ_CHECK(c.sound_url.starts_with("http") || c.sound_url.starts_with(origin));
  return 0;
}
