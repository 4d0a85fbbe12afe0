// The secret masker of every log line and ui-message cause, on any text: the same text as the
// regular expressions it replaced (on texts short enough for them) and whatever the pieces it is
// handed in, an output within twice the input, a token planted anywhere never surviving, and a second masking changing nothing, except
// where masking one value joins what it had kept apart (a value holding "<", ">" or a backslash may
// have stopped an address or a JSON string that then runs on).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../../tests/support/reference_mask.hpp"
#include "../check.hpp"
#include "core/log.hpp"

namespace {

constexpr std::string_view kPlanted = "Q7SECRETz9";

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string masked = brimo::log::mask_secrets(text);

  // A mask grows what it replaces by half at most ("ws://?" becomes "ws://?***"), and no mask grows
  // another's: the output stays within twice the input.
  FUZZ_CHECK(masked.size() <= 2 * text.size());
  // The regular expressions recurse once per byte; under the sanitizers a few thousand are safe.
  if (text.size() <= 2048) FUZZ_CHECK(masked == brimo::test::reference_mask(text));
  if (text.find_first_of("<>\\") == std::string::npos) FUZZ_CHECK(brimo::log::mask_secrets(masked) == masked);

  // The passes see the text in pieces; where the pieces end changes nothing.
  const std::size_t piece = 1 + (size == 0 ? 0 : data[size - 1] % 64);
  FUZZ_CHECK(brimo::log::log_detail::mask_in_pieces(text, piece, false) == masked);

  const std::string prefix_masked = brimo::log::mask_secrets_in_prefix(text);
  FUZZ_CHECK(brimo::log::log_detail::mask_in_pieces(text, piece, true) == prefix_masked);
  FUZZ_CHECK(prefix_masked.size() <= 2 * text.size());
  // A cut text differs from a whole one only by a string value it leaves open.
  if (text.find('"') == std::string::npos) FUZZ_CHECK(prefix_masked == masked);

  // A bearer token in quotes and a password pair between blanks, set at a place the first byte
  // chooses: no text around them keeps them from being masked. (Unquoted, "bearer " just before
  // would take "Bearer" for its token and leave the planted one.)
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string_view before = std::string_view(text).substr(0, cut),
                         after = std::string_view(text).substr(cut);
  const std::size_t already = count(before, kPlanted) + count(after, kPlanted);
  for (std::string planted :
       {"\"Bearer " + std::string(kPlanted) + "\"", " password=" + std::string(kPlanted) + " "}) {
    const std::string with = std::string(before) + planted + std::string(after);
    FUZZ_CHECK(count(brimo::log::mask_secrets(with), kPlanted) <= already);
    FUZZ_CHECK(count(brimo::log::mask_secrets_in_prefix(with), kPlanted) <= already);
  }
  return 0;
}
