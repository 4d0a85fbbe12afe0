#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brimo::text {
namespace {

TEST(UnicodeTrim, RemovesWhiteSpaceByItsUnicodePropertyOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \t\n ana \r\n", "ana"},
      {"\xC2\xA0" "ana" "\xC2\x85", "ana"},                        // U+00A0, U+0085
      {"\xE3\x80\x80" "ana" "\xE2\x80\xA8\xE2\x80\xAF", "ana"},    // U+3000; U+2028, U+202F
      {"\xE1\x9A\x80" "a b" "\xE2\x81\x9F", "a b"},                // U+1680, U+205F
      {"\xE2\x80\x8B" "ana", "\xE2\x80\x8B" "ana"},                // U+200B is no white space
      {"\xE1\xA0\x8E" "ana", "\xE1\xA0\x8E" "ana"},                // nor is U+180E any more
      {"ana\xC2", "ana\xC2"},                                      // a cut sequence stays as it is
      {"\xA0" "ana", "\xA0" "ana"},                                // a lone continuation byte too
      {" \xC2\xA0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Utf8Decoding, AnIllFormedSequenceReadsAsOneReplacementCharacter) {
  struct Case {
    std::string in;
    char32_t value;
    std::size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC0\xAF", U'\uFFFD', 1},          // overlong
      {"\xED\xA0\x80", U'\uFFFD', 1},      // a surrogate
      {"\xE2\x82", U'\uFFFD', 2},          // cut short: the whole broken start
      {"\xF4\x90\x80\x80", U'\uFFFD', 1},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    CodePoint cp = decode_utf8_at(c.in, 0);
    EXPECT_EQ(cp.value, c.value) << c.in;
    EXPECT_EQ(cp.length, c.length) << c.in;
  }
  EXPECT_EQ(decode_utf8_at("a", 1).length, 0u);
}

}  // namespace
}  // namespace brimo::text
