#pragma once
// Small UTF-8 helpers shared by message and log code.
#include <cstddef>
#include <string>
#include <string_view>

namespace brimo::text {

// Length of the UTF-8 sequence that starts with this byte (1 for invalid lead bytes).
std::size_t utf8_seq_len(unsigned char lead);
// The first `max_cp` code points of `s`.
std::string_view utf8_prefix(std::string_view s, std::size_t max_cp);
std::size_t utf8_length(std::string_view s);
// Replaces U+0000..U+001F and U+007F..U+009F by one blank each.
std::string blank_controls(std::string_view s);
std::string trim(std::string_view s);
// One code point of UTF-8 text and the bytes it takes; an ill-formed sequence reads as U+FFFD
// taking the bytes up to where it breaks (at least one).
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
CodePoint decode_utf8_at(std::string_view s, std::size_t i);
// Unicode's White_Space property.
bool is_white_space(char32_t c);
// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string trim_unicode(std::string_view s);
// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
std::string to_lower_ascii(std::string_view s);
std::string to_hex(std::uint64_t v);
// Two lower-case hex digits per byte.
std::string to_hex_lower(const unsigned char* bytes, std::size_t n);

}  // namespace brimo::text
