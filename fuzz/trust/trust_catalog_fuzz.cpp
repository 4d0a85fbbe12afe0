// The trusted-artifact catalogue's reader, on any text. A text it takes must hold 1 to 2048 artifacts
// whose every field keeps its rule, ids unique; the same text read twice gives the same catalogue, and
// the choice between two equal catalogues takes the published one.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "../check.hpp"
#include "trust/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brimo::trust;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = validate_trust_catalog(text);
  if (!c) {
    FUZZ_CHECK(!c.error().empty());
    return 0;
  }
  FUZZ_CHECK(text.size() >= 1 && text.size() <= kMaxCatalogBytes);
  FUZZ_CHECK(c->schema_version == 1 && c->manifest_version > 0 && c->algorithm == "sha256");
  FUZZ_CHECK(!c->artifacts.empty() && c->artifacts.size() <= kMaxArtifacts);
  std::set<std::string> ids;
  for (const auto& a : c->artifacts) {
    FUZZ_CHECK(ids.insert(a.id).second);
    FUZZ_CHECK(!a.file.empty() && a.file.find_first_of("/\\") == std::string::npos &&
               a.file.find("..") == std::string::npos);
    FUZZ_CHECK(a.size >= 1 && a.size <= kMaxArtifactSize);
    FUZZ_CHECK(a.sha256.size() == 64);
  }
  auto again = validate_trust_catalog(text);
  FUZZ_CHECK(again && same_catalog_content(*again, *c));
  auto chosen = choose_trust_catalog(*c, *again);
  FUZZ_CHECK(chosen && chosen->from_remote && chosen->rewrite_cache);
  return 0;
}
