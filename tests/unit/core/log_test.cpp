#include "core/log.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/reference_mask.hpp"

namespace brimo {
namespace {

using test::reference_mask;

TEST(MaskSecrets, Cases) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"GET https://live.example/events?token=abc123 failed", "GET https://live.example/events?*** failed"},
      {"see WSS://h/ws#frag?q and http://h/p?a=1'x", "see WSS://h/ws?*** and http://h/p?***'x"},
      {"xhttps://h/?q", "xhttps://h/?***"},
      {"ftp://h/?q https://h/no-query", "ftp://h/?q https://h/no-query"},
      {"Authorization: Bearer zzz999", "Authorization: *** ***"},
      {"X-Auth: Bearer zzz999", "X-Auth: Bearer ***"},
      {"bearer\t\tA.b-c_d~e+f/g= rest", "bearer\t\t*** rest"},
      {"Bearer ", "Bearer "},
      {"BearerX", "BearerX"},
      {R"({"access_token": "abc", "n": 1})", R"({"access_token": "***", "n": 1})"},
      {R"({"refreshToken":"a\"b\\","x":"y"})", R"({"refreshToken":"***","x":"y"})"},
      {R"({"apiKey" : "k", "api_key":"k2"})", R"({"apiKey" : "***", "api_key":"***"})"},
      {R"({"password": 123})", R"({"password": 123})"},
      {R"({"password": "open)", R"({"password": "open)"},
      {"{\"secret\": \"a\\\nb\"}", "{\"secret\": \"a\\\nb\"}"},
      {"token=abc&user=x; Cookie: sid=1", "token=***&user=x; Cookie: ***"},
      {"my_password = hunter2, sig:x", "my_password = ***, sig:***"},
      {"token2=abc 1token=abc", "token2=abc 1token=abc"},
      {"signature=", "signature="},
      {"no secrets here", "no secrets here"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::mask_secrets(c.in), c.out) << c.in;
    EXPECT_EQ(reference_mask(c.in), c.out) << c.in;
  }
}

// Texts made of the pieces the four passes look for, with the bytes that end or escape them.
TEST(MaskSecrets, SameAsTheRegularExpressionsOnGeneratedTexts) {
  const std::vector<std::string> pieces = {"https://",   "http://",
                                           "ws://",      "WSS://",
                                           "HtTp",       "s://",
                                           "?",          "#",
                                           "bearer",     "Bearer ",
                                           " ",          "\t",
                                           "\n",         "\r",
                                           "\"",         "'",
                                           "<",          ">",
                                           "\\",         ":",
                                           "=",          "&",
                                           ",",          ";",
                                           "token",      "Secret",
                                           "sig",        "api_key",
                                           "apikey",     "Cookie",
                                           "password",   "authorization",
                                           "_",          "a",
                                           "Z",          "0",
                                           "9",          ".",
                                           "/",          "-",
                                           "~",          "+",
                                           "*",          "\xC3\xA9",
                                           "\x80",       "\xFF",
                                           "{",          "}",
                                           "\"token\":", "\"x_token\" : \"",
                                           "token=",     "\"\\\""};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 40);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    const std::string expected = reference_mask(text);
    ASSERT_EQ(log::mask_secrets(text), expected) << text;
    // The passes see the text in pieces; where the pieces end changes nothing.
    const std::string cut = log::mask_secrets_in_prefix(text);
    for (std::size_t piece : {1u, 2u, 5u, 13u}) {
      ASSERT_EQ(log::log_detail::mask_in_pieces(text, piece, false), expected) << piece << " " << text;
      ASSERT_EQ(log::log_detail::mask_in_pieces(text, piece, true), cut) << piece << " " << text;
    }
  }
}

// What once overflowed the stack, and the shapes that would make a scan go over the same bytes again
// and again: each must come back (a scan that is not linear would not finish in the test's time).
TEST(MaskSecrets, MegabyteTexts) {
  constexpr std::size_t kMiB = 1 << 20;
  auto repeat = [](std::string_view unit, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
  };
  const std::string letters(kMiB + 7, 'a');
  EXPECT_EQ(log::mask_secrets(letters), letters);
  EXPECT_EQ(log::mask_secrets("{\"error\": \"" + letters + "\"}"), "{\"error\": \"" + letters + "\"}");
  EXPECT_EQ(log::mask_secrets("{\"token\": \"" + letters + "\"}"), "{\"token\": \"***\"}");
  EXPECT_EQ(log::mask_secrets("https://h/?" + letters), "https://h/?***");
  EXPECT_EQ(log::mask_secrets("Bearer " + letters), "Bearer ***");
  EXPECT_EQ(log::mask_secrets("password=" + letters), "password=***");
  // None of these holds a secret; each holds a megabyte of starts that come to nothing.
  for (std::string unit :
       {"http://", "bearer", "bearer \"", "\"", "token", "token= ;", "\"token\"", "a\"token\":\"\\\n"}) {
    const std::string text = repeat(unit, kMiB);
    EXPECT_EQ(log::mask_secrets(text), text) << unit;
  }
  // A value that never closes, full of escaped quotes that open keys of their own.
  const std::string open = "{\"token\":\"" + repeat("\\\"token\\\":\\\"", kMiB) + "\\\n";
  EXPECT_EQ(log::mask_secrets(open), open);
}

TEST(LogLine, MegabyteLineIsWrittenWholeAndMasked) {
  const std::string letters(1 << 20, 'z');
  testing::internal::CaptureStderr();
  log::line("[x] " + letters + " token=" + letters + "\n" + letters);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "[x] " + letters + " token=*** " + letters + "\n");
}

TEST(MaskSecrets, PrefixOfALongerText) {
  // The whole-text masking keeps a value without its closing quote; in a cut text the quote may lie
  // beyond the cut, so the value is masked to the end.
  EXPECT_EQ(log::mask_secrets_in_prefix(R"({"password": "hunter)"), R"({"password": "***")");
  EXPECT_EQ(log::mask_secrets_in_prefix(R"({"password": "hunter\)"), R"({"password": "***")");
  EXPECT_EQ(log::mask_secrets_in_prefix(R"({"token": "a", "b": "c)"), R"({"token": "***", "b": "c)");
  EXPECT_EQ(log::mask_secrets_in_prefix("token=abc https://h/?q"), "token=*** https://h/?***");
}

}  // namespace
}  // namespace brimo
