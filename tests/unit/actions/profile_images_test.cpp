// The game's picture settings, the trusted picture hosts and the bounded cache.
#include "actions/profile_images.hpp"

#include <gtest/gtest.h>

namespace brimo {
namespace {

// A configuration that passes validation, in the order form field, encoding, largest side and path
// prefixes. The validation checks start from it and change what they test.
ProfileImageConfig good() { return {"avatar", "png-base64", 128, {"/game"}}; }

TEST(ProfileImageConfigRules, ReadingAndValidation) {
  struct Case {
    json payload;
    std::string error;  // empty: reads; "-" : reads without a picture
  };
  // The settings may come as an object or as an array in member order. A short array is accepted,
  // but a fifth element is an error. A missing or null profileImage means no picture. Numbers are
  // not converted: even 128.0 is refused where an integer is expected, and the message keeps its
  // decimal point.
  const std::vector<Case> cases = {
      {json::object(), "-"},
      {{{"profileImage", nullptr}}, "-"},
      {{{"profileImage", {{"field", "a"}, {"encoding", "png-base64"}, {"maxSide", 128}, {"pathPrefixes", {"/g"}}}}}, ""},
      {{{"profileImage", json::array({"a", "png-base64", 128, {"/g"}})}}, ""},
      {{{"profileImage", json::array({"a", "png-base64"})}}, ""},
      {{{"profileImage", json::array({"a", "png-base64", 128, {"/g"}, 1})}}, "invalid length 5, expected fewer elements in array"},
      {{{"profileImage", "x"}}, "invalid type: string \"x\", expected struct ProfileImageConfig"},
      {"profile", "invalid type: string \"profile\", expected struct ActionPayloadConfig"},
      {{{"profileImage", {{"maxSide", 128.5}}}}, "invalid type: floating point `128.5`, expected u32"},
      {{{"profileImage", {{"maxSide", 128.0}}}}, "invalid type: floating point `128.0`, expected u32"},
      {{{"profileImage", {{"maxSide", -1}}}}, "invalid value: integer `-1`, expected u32"},
      {{{"profileImage", {{"field", nullptr}}}}, "invalid type: null, expected a string"},
      {{{"profileImage", {{"pathPrefixes", {1}}}}}, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto r = read_action_payload_config(c.payload);
    // Reading alone does not check ranges or names; that is left to validate_profile_image_config,
    // tested below.
    if (c.error.empty() || c.error == "-") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->profile_image.has_value(), c.error.empty());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }

  // Applies one change to a fresh good() and returns the error text, or an empty string when the
  // result is valid, so changes do not carry over between checks.
  auto with = [](auto change) {
    ProfileImageConfig c = good();
    change(c);
    auto r = validate_profile_image_config(c);
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(with([](auto&) {}), "");
  // Both limits are inclusive: 32 and 512 pass, 31 and 513 do not.
  EXPECT_EQ(with([](auto& c) { c.max_side = 31; }), "avatar maxSide must be between 32 and 512");
  EXPECT_EQ(with([](auto& c) { c.max_side = 513; }), "avatar maxSide must be between 32 and 512");
  EXPECT_EQ(with([](auto& c) { c.max_side = 32; }), "");
  EXPECT_EQ(with([](auto& c) { c.max_side = 512; }), "");
  EXPECT_EQ(with([](auto& c) { c.field = std::string(64, 'f'); }), "");
  // A field name needs 1 to 64 characters, and blanks and dots are refused.
  for (std::string f : {std::string(65, 'f'), std::string(), std::string("a b"), std::string("a.b")})
    EXPECT_EQ(with([&](auto& c) { c.field = f; }), "invalid avatar form field") << f;
  // maxSide is wrong here too, yet the encoding is what gets reported: it is checked first, and
  // its case matters.
  EXPECT_EQ(with([](auto& c) { c.encoding = "PNG-BASE64"; c.max_side = 1; }), "unsupported avatar encoding");
  // Refused in turn: no prefix, 33 prefixes, no leading slash, a query or fragment mark, 129
  // bytes, and a control character. The check after the loop shows that 128 bytes including the
  // slash still pass.
  for (std::vector<std::string> p : {std::vector<std::string>{}, std::vector<std::string>(33, "/a"), std::vector<std::string>{"a"},
                                     std::vector<std::string>{"/a?"}, std::vector<std::string>{"/a#"},
                                     std::vector<std::string>{"/" + std::string(128, 'a')}, std::vector<std::string>{"/\x01"}})
    EXPECT_EQ(with([&](auto& c) { c.path_prefixes = p; }), "invalid avatar path prefixes");
  EXPECT_EQ(with([](auto& c) { c.path_prefixes = {"/" + std::string(127, 'a')}; }), "");
}

TEST(ProfileImageHosts, OnlyTrustedHttpsHosts) {
  // Hosts match without regard to case, either exactly or as a subdomain after a dot, so
  // eviltiktokcdn.com fails although it ends in a listed name. An explicit :443 passes because
  // parsing drops a default port. IPv4 addresses, short forms like 10.1 included, and local names
  // get their own message; [::1] is refused by the host list instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://p16-sign.tiktokcdn.com/a.jpeg?x=1", ""},
      {"https://P16-SIGN.TIKTOKCDN-EU.COM/a", ""},
      {"https://tiktok.com/a", ""},
      {"https://sf16.ttwstatic.com:443/a", ""},
      {"https://x.tiktokcdn-us.com/a", ""},
      {"http://p16.tiktokcdn.com/a", "avatar URL must use HTTPS"},
      {"https://user@p16.tiktokcdn.com/a", "avatar URL cannot contain credentials"},
      {"https://p16.tiktokcdn.com:8443/a", "avatar URL cannot use a custom port"},
      {"https://127.0.0.1/a", "avatar URL host is not allowed"},
      {"https://10.1/a", "avatar URL host is not allowed"},
      {"https://localhost/a", "avatar URL host is not allowed"},
      {"https://cdn.localhost/a", "avatar URL host is not allowed"},
      {"https://printer.local/a", "avatar URL host is not allowed"},
      {"https://tiktokcdn.com.internal/a", "avatar URL host is not allowed"},
      {"https://[::1]/a", "avatar URL host is not a trusted TikTok image host"},
      {"https://eviltiktokcdn.com/a", "avatar URL host is not a trusted TikTok image host"},
      {"https://tiktokcdn.com.evil.example/a", "avatar URL host is not a trusted TikTok image host"},
  };
  for (const auto& [u, error] : cases) {
    auto parsed = url::parse_web_url(u);
    // The URL has to parse first, so that the error compared below comes from the validation.
    ASSERT_TRUE(parsed) << u;
    auto r = validate_avatar_url(*parsed);
    EXPECT_EQ(r ? std::string() : r.error(), error) << u;
  }
}

TEST(ProfileImageCache, AgeEntriesAndBytes) {
  AvatarCache cache;
  // The cache takes the current time as an argument, which lets the test move through ten minutes
  // without sleeping.
  auto t0 = AvatarCache::Clock::now();
  cache.put("a", "1234", t0);
  EXPECT_EQ(cache.get("a", t0 + std::chrono::seconds(600)), "1234");
  // An entry is still served at exactly 600 s and is gone at 601 s. The lookup also removes it, as
  // the byte total going back to 0 shows.
  EXPECT_FALSE(cache.get("a", t0 + std::chrono::seconds(601)));
  EXPECT_EQ(cache.total_bytes(), 0u);

  // 33 entries, each 1 ms newer than the one before, against a limit of 32: the oldest, k0, has to
  // go and k1 stays.
  for (int i = 0; i < 33; ++i) cache.put("k" + std::to_string(i), "x", t0 + std::chrono::milliseconds(i));
  EXPECT_EQ(cache.size(), 32u);
  EXPECT_FALSE(cache.get("k0", t0));
  EXPECT_TRUE(cache.get("k1", t0));

  AvatarCache bytes;
  bytes.put("big", std::string(AvatarCache::kMaxBytes - 10, 'b'), t0);
  // 20 bytes on top of kMaxBytes - 10 go 10 over the limit, so the older entry is dropped to make
  // room.
  bytes.put("small", std::string(20, 's'), t0 + std::chrono::seconds(1));
  EXPECT_FALSE(bytes.get("big", t0));
  EXPECT_EQ(bytes.total_bytes(), 20u);
  // Replacing a key must take the old size off the total: 20 becomes 5, not 25.
  bytes.put("small", std::string(5, 's'), t0 + std::chrono::seconds(2));
  EXPECT_EQ(bytes.total_bytes(), 5u);
  // An entry larger than the whole limit is not kept, since no amount of dropping others would
  // make it fit.
  bytes.put("huge", std::string(AvatarCache::kMaxBytes + 1, 'h'), t0);
  EXPECT_FALSE(bytes.get("huge", t0));
}

TEST(ProfileImageConversion, FitsTheTestPicture) {
  auto b64 = encode_avatar_png_base64(test_profile_picture(), 128);
  ASSERT_TRUE(b64) << b64.error();
  EXPECT_FALSE(b64->empty());
  auto bad = encode_avatar_png_base64("GIF89a....", 64);
  ASSERT_FALSE(bad);
  // Only the start of the message is compared, as the rest carries the reason for the failed
  // decoding.
  EXPECT_TRUE(bad.error().starts_with("avatar image could not be decoded: ")) << bad.error();
}

}  // namespace
}  // namespace brimo
