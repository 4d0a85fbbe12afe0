// Archive entry names, on any bytes: an accepted name is a relative path of plain components joined by
// "/", never absolute, never climbing, never holding a NUL or a backslash (a
// drive-like component such as "b:c" is only a file name here).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../check.hpp"
#include "trust/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  auto rel = brimo::trust::enclosed_name(name);
  if (!rel) return 0;
  FUZZ_CHECK(rel->find('\0') == std::string::npos && rel->find('\\') == std::string::npos);
  FUZZ_CHECK(rel->empty() || (rel->front() != '/' && rel->back() != '/'));
  std::size_t start = 0;
  while (start <= rel->size() && !rel->empty()) {
    auto end = rel->find('/', start);
    if (end == std::string::npos) end = rel->size();
    const auto part = std::string_view(*rel).substr(start, end - start);
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    start = end + 1;
  }
  return 0;
}
