// The sound site's origin: the build's, or the environment's when it is a valid origin.
#include <gtest/gtest.h>

#include "audio/sound_site.hpp"
#include "core/ui_message.hpp"

namespace brimo::audio {
namespace {

std::optional<std::string> g_value;
std::optional<std::string> fake_env(const char* name) {
  return std::string_view(name) == "BRIMO_SOUND_SITE_URL" ? g_value : std::nullopt;
}

TEST(SoundSiteOrigin, BuiltInOrFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string origin_or_code;
  };
  const Case cases[] = {
      {std::nullopt, BRIMO_BUILTIN_SOUND_SITE_ORIGIN},
      {"", BRIMO_BUILTIN_SOUND_SITE_ORIGIN},
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100"},
      {"https://Sounds.Example/", "https://sounds.example"},
      {"http://sounds.example", "rust.config.httpsRequired"},
      {"https://sounds.example/api", "rust.config.originOnly"},
      {"https://user:pw@sounds.example", "rust.config.credentialsNotAllowed"},
  };
  for (const auto& c : cases) {
    g_value = c.value;
    auto r = sound_site_origin(fake_env);
    std::string got = r ? *r : (*parse_ui_message_text(r.error()))["code"].get<std::string>();
    EXPECT_EQ(got, c.origin_or_code) << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace brimo::audio
