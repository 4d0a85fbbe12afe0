// Address rules of downloads, the origin comparison, and the progress text, percentage and payload.
#include <gtest/gtest.h>

#include "core/ui_message.hpp"
#include "trust/download.hpp"
#include "trust/progress.hpp"

namespace brimo {
namespace {

TEST(DownloadUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://cdn.example/a.zip", true},
      {"http://localhost:8080/a.zip", true},
      {"http://127.0.0.1/a.zip", true},
      {"http://[::1]:9/a.zip", true},
      {"http://cdn.example/a.zip", false},
      {"http://127.0.0.2/a.zip", false},
      {"https://user@cdn.example/a.zip", false},
      {"https://user:pw@cdn.example/a.zip", false},
      {"https://cdn.example/a.zip#", false},
      {"https://cdn.example/a.zip#x", false},
      {"ftp://cdn.example/a.zip", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto r = trust::validate_download_url(c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (!r) {
      auto m = parse_ui_message_text(r.error());
      ASSERT_TRUE(m) << c.url;
      EXPECT_EQ((*m)["code"], "rust.common.invalidUrl");
    }
  }
}

TEST(DownloadUrl, SameOriginComparesSchemeHostAndEffectivePort) {
  // Dereferences without a check, so the addresses below must pass validation. That is why the
  // HTTP ones use localhost.
  auto u = [](const char* s) { return *trust::validate_download_url(s); };
  // 443 is the default port of HTTPS and host names ignore case, so these two match.
  EXPECT_TRUE(trust::same_origin(u("https://c.example/a"), u("https://C.example:443/b")));
  EXPECT_TRUE(trust::same_origin(u("http://localhost:8080/a"), u("http://localhost:8080/")));
  EXPECT_FALSE(trust::same_origin(u("https://c.example/a"), u("https://c.example:8443/a")));
  EXPECT_FALSE(trust::same_origin(u("https://c.example/a"), u("https://d.example/a")));
  EXPECT_FALSE(trust::same_origin(u("http://localhost/a"), u("https://localhost/a")));
}

TEST(DownloadProgress, TextAndPercent) {
  // 3984588 / 1048576 is just under 3.8, so MB here means 1024 * 1024 bytes. A total of 0 leaves
  // out the second number.
  EXPECT_EQ(trust::download_progress_text(3'984'588, 0), "3.8 MB");
  EXPECT_EQ(trust::download_progress_text(10'485'760, 10'485'760), "10.0 / 10.0 MB");
  EXPECT_EQ(trust::download_percent(10'485'760, 10'485'760), 100u);
  // The exact value is 40.3, cut to 40. A zero total below gives 0 instead of dividing.
  EXPECT_EQ(trust::download_percent(2'015'232, 5'000'000), 40u);
  EXPECT_EQ(trust::download_percent(5, 0), 0u);
}

TEST(IntegrationProgress, PayloadHasNineKeysWithNullDebugId) {
  auto p = trust::integration_progress_payload(
      "", "",
      new_ui_message("rust.integrations.installed", "{name} installed successfully!", json{{"name", "X"}}),
      100);
  // Comparing the dumped text also fixes the key order and keeps debugId present as null. The
  // {name} placeholder stays unfilled beside its params.
  EXPECT_EQ(
      p.dump(),
      R"({"debugId":null,"gameId":"","kind":"brimo.ui-message","message":"{name} installed successfully!",)"
      R"("messageKey":"rust.integrations.installed","params":{"name":"X"},"pct":100,"phase":"","schemaVersion":1})");
}

}  // namespace
}  // namespace brimo
