/*
 * Checks how an outgoing webhook is signed and encoded. A signing profile is chosen from the URL,
 * the requested version and the game; the user name and request target then go into a canonical
 * text, and signing yields four form fields. Further tests cover the text style fields for GTAV,
 * the form encoding, and the parsed URL form that the other steps work on.
 */
#include "actions/webhook_auth.hpp"

#include <gtest/gtest.h>

namespace brimo {
namespace {

// Reports a URL that does not parse and goes on with an empty one, because a fatal gtest assertion
// cannot be used in a function that returns a value.
url::WebUrl U(const std::string& s) {
  auto u = url::parse_web_url(s);
  EXPECT_TRUE(u) << s;
  return u.value_or(url::WebUrl{});
}

TEST(WebhookSigning, ChoosesTheProfile) {
  struct Case {
    std::string url;
    std::optional<std::string> version;
    // Matched exactly: ResidentEvil4 selects a profile and residentevil4 does not. "custom", an
    // empty name and no name leave the choice to the path, while GTAV and ClashRoyale rule out a
    // choice by path.
    std::optional<std::string> game;
    std::string profile;  // empty: none
  };
  const std::string vantrel = "https://" + vantrel_host();
  // A known version decides first, and "none" turns signing off even for a game that has a
  // profile. re4-hmac-v1 is accepted for any host, but vantrel-hmac-v1 only for its own host over
  // HTTPS on the default port and for the exact paths. That address also wins over the game. A
  // game's profile needs port 6721, and a choice by path also needs the local host.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:6721/player/spawn", "none", "ResidentEvil4", ""},
      {"http://example.org:9999/x", "re4-hmac-v1", std::nullopt, "re4-hmac-v1"},
      {"http://127.0.0.1:6721/player", "vantrel-hmac-v1", std::nullopt, ""},
      {vantrel + "/api/spawn", "vantrel-hmac-v1", std::nullopt, "vantrel-hmac-v1"},
      {vantrel + ":443/api/spawn/status?x=1", std::nullopt, std::nullopt, "vantrel-hmac-v1"},
      {vantrel + ":8443/api/spawn", std::nullopt, std::nullopt, ""},
      {"http://" + vantrel_host() + "/api/spawn", std::nullopt, std::nullopt, ""},
      {vantrel + "/api/spawn/", std::nullopt, std::nullopt, ""},
      {"http://127.0.0.1:6721/player", "re4", std::nullopt, "re4-hmac-v1"},     // unknown version: absent
      {"http://127.0.0.1:6721/live/x", "", std::nullopt, "minecraft-hmac-v1"},  // empty version: absent
      {"http://10.0.0.9:6721/anything", std::nullopt, "ResidentEvil4", "re4-hmac-v1"},
      {"http://10.0.0.9/anything", std::nullopt, "ResidentEvil4", ""},
      {"http://10.0.0.9:80/player", std::nullopt, "ResidentEvil4", ""},
      {"http://h:6721/x", std::nullopt, "Pellmoor", "pellmoor-hmac-v1"},
      {"http://h:6721/x", std::nullopt, "Minecraft", "minecraft-hmac-v1"},
      {"http://127.0.0.1:6721/player/spawn", std::nullopt, std::nullopt, "re4-hmac-v1"},
      {"http://127.0.0.1:6721/live/event", std::nullopt, std::nullopt, "minecraft-hmac-v1"},
      {"http://127.0.0.1:6721/spawn", std::nullopt, std::nullopt, ""},
      {"http://127.0.0.1:6721//enemies:1", std::nullopt, std::nullopt, "re4-hmac-v1"},
      {"http://127.0.0.1:6721/player", std::nullopt, "", "re4-hmac-v1"},
      {"http://127.0.0.1:6721/player", std::nullopt, "GTAV", ""},
      {"http://127.0.0.1:6721/player", std::nullopt, "ClashRoyale", ""},
      {vantrel + "/api/spawn", std::nullopt, "ClashRoyale", "vantrel-hmac-v1"},
      {vantrel + "/api/spawn", std::nullopt, "custom", "vantrel-hmac-v1"},
      {"http://127.0.0.1:6721/money", std::nullopt, "custom", "re4-hmac-v1"},
      {"http://127.0.0.1:6722/money", std::nullopt, "custom", ""},
      {"http://127.0.0.1:6721/money", std::nullopt, "residentevil4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " auth=" + c.version.value_or("-") + " game=" + c.game.value_or("-"));
    const SigningProfile* p = choose_signing_profile(U(c.url), c.version, c.game);
    // No profile is a null pointer, shown here as an empty name.
    EXPECT_EQ(p ? std::string(p->version) : std::string(), c.profile);
  }
}

TEST(WebhookSigning, UserNameNormalisation) {
  const std::string two_byte = "\xC3\xA9";
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  EXPECT_EQ(signing_user_name(std::string(70, 'a')), std::string(64, 'a'));
  EXPECT_EQ(signing_user_name(times(two_byte, 30)), times(two_byte, 30));
  // The limit is 64 bytes and a character is never split. 33 two-byte characters are 66 bytes, so
  // 32 remain; with an "a" in front only 31 fit, since a 32nd would end at byte 65.
  EXPECT_EQ(signing_user_name(times(two_byte, 33)), times(two_byte, 32));
  EXPECT_EQ(signing_user_name("a" + times(two_byte, 33)), "a" + times(two_byte, 31));
  EXPECT_EQ(signing_user_name(" Ana\t"), "Ana");
  // Cutting at 64 bytes leaves one blank at the end, which must go too, so trimming also has to
  // happen after the cut.
  EXPECT_EQ(signing_user_name(std::string(63, 'a') + "  bbb"), std::string(63, 'a'));
  // Only blanks and tabs are shown to be trimmed; line breaks stay.
  EXPECT_EQ(signing_user_name("\nAna\n"), "\nAna\n");
}

TEST(WebhookSigning, RequestTargetAndCanonicalText) {
  // The target is what the request line carries: no fragment, dot segments resolved, "/" for an
  // empty path, and a bare "?" kept. A difference from what is sent would break the signature.
  EXPECT_EQ(request_target(U("http://h:6721/player?id=7#frag")), "/player?id=7");
  EXPECT_EQ(request_target(U("http://h:6721/player?")), "/player?");
  EXPECT_EQ(request_target(U("http://h:6721")), "/");
  EXPECT_EQ(request_target(U("http://h:6721/a/../b/./c")), "/b/c");
  EXPECT_EQ(canonical_signing_text("BRIMO-RE4-HMAC-V1", "/player?id=7", "100", "ab", "Ana"),
            "BRIMO-RE4-HMAC-V1\nPOST\n/player?id=7\n100\nab\n3\nAna");
  // The number before the name counts bytes, not characters: three letters here, but 4 bytes in
  // UTF-8.
  EXPECT_EQ(canonical_signing_text("T", "/", "1", "n", "Zo\xC3\xAB"), "T\nPOST\n/\n1\nn\n4\nZo\xC3\xAB");
}

TEST(WebhookSigning, FieldsAndFreshNonces) {
  const SigningProfile* re4 = find_signing_profile("re4-hmac-v1");
  ASSERT_TRUE(re4);
  auto a = sign_webhook(*re4, "/player", "Ana");
  auto b = sign_webhook(*re4, "/player", "Ana");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 4u);
  // The fields are checked by position, so their order is part of what is fixed here.
  const char* names[] = {"auth_version", "auth_ts", "auth_nonce", "auth_sig"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ((*a)[i].first, names[i]);
  EXPECT_EQ((*a)[0].second, "1");
  EXPECT_EQ((*a)[2].second.size(), 32u);
  EXPECT_EQ((*a)[3].second.size(), 64u);
  EXPECT_EQ((*a)[2].second.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same input is signed twice. Each call draws its own nonce, and since the nonce is part of
  // the signed text, the signatures differ as well.
  EXPECT_NE((*a)[2].second, (*b)[2].second);
  EXPECT_NE((*a)[3].second, (*b)[3].second);
}

TEST(WebhookSigning, GtaTextStyle) {
  struct Case {
    std::string url;
    std::optional<std::string> game;
    json style;
    std::vector<std::string> values;  // font, colour, scale; empty: no fields
  };
  // Unsupported fonts such as 3 and 8, or a font given as text, become 7. The size is kept within
  // 0.70 to 1.50 and written with two decimals, so 1.234 gives 1.23. A colour is trimmed but keeps
  // its case, and a bad one becomes #FFFFFF. Fields are added only for GTAV on a local host with
  // port 6721 or 6722, and only if the style is an object.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:6721/x", "GTAV", {{"font", 3}, {"color", " #00ff00 "}, {"size", 0.5}}, {"7", "#00ff00", "0.70"}},
      {"http://localhost:6722/x", "GTAV", {{"color", "#GG0000"}}, {"7", "#FFFFFF", "1.00"}},
      {"http://[::1]:6721/x", "GTAV", {{"font", "1"}, {"size", 2}}, {"7", "#FFFFFF", "1.50"}},
      {"http://127.0.0.1:6721/x", "GTAV", json::object(), {"7", "#FFFFFF", "1.00"}},
      {"http://127.0.0.1:6721/x", "GTAV", {{"font", 4}, {"size", 1.234}, {"color", "#AbCdEf"}}, {"4", "#AbCdEf", "1.23"}},
      {"http://127.0.0.1:6721/x", "GTAV", {{"font", 8}, {"size", "1.2"}}, {"7", "#FFFFFF", "1.00"}},
      {"http://127.0.0.1:6721/x", "GTAV", {{"font", 0}}, {"0", "#FFFFFF", "1.00"}},
      {"http://localhost/x", "GTAV", json::object(), {}},
      {"http://10.0.0.1:6721/x", "GTAV", json::object(), {}},
      {"http://127.0.0.1:6721/x", "Minecraft", json::object(), {}},
      {"http://127.0.0.1:6721/x", std::nullopt, json::object(), {}},
      {"http://127.0.0.1:6721/x", "GTAV", "bold", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.style.dump());
    json action = {{"gameTextStyle", c.style}};
    FormFields f = game_text_style_params(action, c.game, U(c.url));
    if (c.values.empty()) {
      EXPECT_TRUE(f.empty());
      continue;
    }
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], std::make_pair(std::string("brimo_text_font"), c.values[0]));
    EXPECT_EQ(f[1], std::make_pair(std::string("brimo_text_color"), c.values[1]));
    EXPECT_EQ(f[2], std::make_pair(std::string("brimo_text_scale"), c.values[2]));
  }
  // A missing style adds nothing, unlike the empty object above, which yields all three defaults.
  EXPECT_TRUE(game_text_style_params(json::object(), "GTAV", U("http://127.0.0.1:6721/")).empty());
}

TEST(WebhookSigning, FormEncoding) {
  EXPECT_EQ(form_urlencode({{"username", "Ana Maria"}}), "username=Ana+Maria");
  // A blank becomes '+', '*' stays and '~' is encoded, which differs from the percent-encoding of
  // the Steam id placeholder, where '~' stays.
  EXPECT_EQ(form_urlencode({{"username", "a&b=c"}, {"x", "\xC3\xA9~*"}}), "username=a%26b%3Dc&x=%C3%A9%7E*");
}

TEST(WebUrl, ParsedFormThatIsSent) {
  struct Case {
    std::string in;
    std::string serialized;
    std::optional<std::uint16_t> port;
  };
  // Scheme and host are lowered, path and query keep their case. A default port is dropped even
  // when written as 0080, and port is then empty. Fragment, credentials and outer blanks do not
  // reach the serialized form.
  const std::vector<Case> cases = {
      {"HTTP://Example.ORG/A?B", "http://example.org/A?B", std::nullopt},
      {"http://h:80/x", "http://h/x", std::nullopt},
      {"http://h:0080/x", "http://h/x", std::nullopt},
      {"https://h:443", "https://h/", std::nullopt},
      {"http://h:6721/x/../y#f", "http://h:6721/y", 6721},
      {"http://user:pw@h:1/x", "http://h:1/x", 1},
      {"  http://h/x\t ", "http://h/x", std::nullopt},
      {"http://[::1]:6721/", "http://[::1]:6721/", 6721},
  };
  for (const auto& c : cases) {
    auto u = url::parse_web_url(c.in);
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->serialized(), c.serialized) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
  }
  // Action targets such as "keypress" and "RCON:status" must not pass as web addresses, nor may a
  // port above 65535.
  for (const char* bad : {"", "keypress", "RCON:status", "http://", "http://h:99999/", "http//x"})
    EXPECT_FALSE(url::parse_web_url(bad)) << bad;
  // serialized() leaves credentials out, so this flag is what still tells a caller that they were
  // given.
  EXPECT_TRUE(url::parse_web_url("http://user@h/")->has_credentials);
}

}  // namespace
}  // namespace brimo
