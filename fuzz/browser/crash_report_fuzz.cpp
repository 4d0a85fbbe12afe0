// The crash-report reader on any bytes: it never crashes, and a document it accepts comes back as
// the same record from both of its written forms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser/crash_report_record.hpp"
#include "../check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto report = brimo::browser::read_crash_report(text);
  if (!report) return 0;
  for (bool pretty : {true, false}) {
    auto again = brimo::browser::read_crash_report(brimo::browser::crash_report_text(*report, pretty));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *report);
  }
  return 0;
}
