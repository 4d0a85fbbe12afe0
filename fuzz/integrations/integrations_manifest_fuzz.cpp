// The integrations manifest's reader, on any text: it never reads a text past its size and nesting
// bounds, and a text it takes as a manifest is one the page's JSON reader takes too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../check.hpp"
#include "integrations/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimo::mods;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = parse_manifest(text);
  auto doc = parse_manifest_json(text);
  if (m) {
    FUZZ_CHECK(doc.has_value());
    FUZZ_CHECK(text.size() <= kMaxManifestBytes);
    for (const auto& g : m->games) FUZZ_CHECK(m->find(g.id) != nullptr);
  }
  return 0;
}
