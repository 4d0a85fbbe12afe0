// The games manifest from the content service, read strictly and normalised, and the language pack
// picked from each game for a locale the input also chooses. Every record kept has a valid id and
// every field of the page's record; a picked pack's address is a path on the content service.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../check.hpp"
#include "games/game_id.hpp"
#include "games/games_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line is the locale, the rest the manifest.
  auto nl = in.find('\n');
  std::string locale(nl == std::string_view::npos ? std::string_view() : in.substr(0, nl));
  auto body = nl == std::string_view::npos ? in : in.substr(nl + 1);
  auto m = brimo::games::parse_manifest(body);
  if (!m) return 0;
  for (const auto& g : m->games) {
    FUZZ_CHECK(brimo::games::valid_game_id(g["id"].get<std::string>()));
    FUZZ_CHECK(g.size() == 11);
    const auto& hash = g["presetHash"].get_ref<const std::string&>();
    FUZZ_CHECK(hash.empty() || hash.size() == 16);
    if (auto p = brimo::games::pick_pack(g, locale)) {
      FUZZ_CHECK(p->path.size() >= 2 && p->path[0] == '/' && p->path[1] != '/');
      FUZZ_CHECK(p->path.find("/../") == std::string::npos && p->path.find('?') == std::string::npos);
      FUZZ_CHECK(p->sha256.size() == 64);
    }
  }
  return 0;
}
