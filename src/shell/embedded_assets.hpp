#pragma once
// The embedded page as the build generated it: path keys sorted, Brotli-compressed bytes (two keys may
// point at one stored copy), content types and the policy hashes that travel with the table.
#include <cstddef>
#include <span>

namespace brimo::shell {

struct EmbeddedFile {
  const char* key;  // "/index.html"
  const char* content_type;
  const unsigned char* data;  // Brotli
  std::size_t size;
};

struct PageHash {
  const char* page;  // "/capture-test.html"
  const char* hash;  // "'sha256-…'"
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedFile> files;       // sorted by key
  std::span<const char* const> script_hashes;  // for every HTML page: the bundle's hash
  std::span<const PageHash> page_script_hashes;
};

// Defined in the generated source.
const EmbeddedAssetTable& embedded_asset_table();
// The icon of windows that set none of their own (PNG, 32 x 32).
std::span<const unsigned char> default_window_icon_png();

}  // namespace brimo::shell
