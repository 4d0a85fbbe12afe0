// The integrations manifest reader: defaults, nulls, repeated and undeclared keys, and its bounds.
#include "integrations/manifest.hpp"

#include <gtest/gtest.h>

#include "integrations/records.hpp"

namespace brimo {
namespace {

std::string doc(const std::string& game, const std::string& deps = "{}") {
  return R"({"dependencies":)" + deps + R"(,"games":[)" + game + "]}";
}
const std::string kMin = R"({"id":"g","name":"G","kind":"mod","modInstall":{"type":"x"})";

TEST(Manifest, DefaultsAndNulls) {
  auto m =
      mods::parse_manifest(doc(kMin + R"(,"storeUrl":"s","image":{"a":[1,{"b":2,"b":3}]},"modZip":null})"));
  ASSERT_TRUE(m) << m.error();
  const auto& g = m->games.at(0);
  EXPECT_EQ(g.version, "0.0.0");
  EXPECT_TRUE(g.process_names.empty());
  EXPECT_TRUE(g.deps.empty());
  EXPECT_FALSE(g.mod_zip);
  EXPECT_FALSE(g.backup_exe);
  EXPECT_FALSE(g.launch_exe);
  EXPECT_FALSE(g.needs_dotnet6);
  EXPECT_FALSE(g.mod_install.folder);
  auto empty = mods::parse_manifest(R"({"dependencies":{},"games":[]} )");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->games.empty());
  auto later = mods::parse_manifest(doc(kMin + "}", R"({"A":"1","A":"2"})"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->dependencies.at("A"), "2");
}

TEST(Manifest, RefusesWhatTheRecordsDoNotAllow) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no dependencies", R"({"games":[]})"},
      {"no games", R"({"dependencies":{}})"},
      {"version null", doc(kMin + R"(,"version":null})")},
      {"needsDotNet6 null", doc(kMin + R"(,"needsDotNet6":null})")},
      {"needsDotNet6 number", doc(kMin + R"(,"needsDotNet6":1})")},
      {"needsDotNet6 text", doc(kMin + R"(,"needsDotNet6":"true"})")},
      {"two ids", doc(R"({"id":"g","id":"h","name":"G","kind":"mod","modInstall":{"type":"x"}})")},
      {"two modInstall types",
       doc(R"({"id":"g","name":"G","kind":"mod","modInstall":{"type":"x","type":"y"}})")},
      {"dep without extract", doc(kMin + R"(,"deps":[{"name":"a"}]})")},
      {"no modInstall", doc(R"({"id":"g","name":"G","kind":"mod"})")},
      {"trailing text", doc(kMin + "}") + " x"},
      {"too deep",
       R"({"dependencies":{},"games":[],"x":)" + std::string(40, '[') + std::string(40, ']') + "}"},
      {"not JSON", "<html>404</html>"},
  };
  for (const auto& c : cases) EXPECT_FALSE(mods::parse_manifest(c.text)) << c.what;
  // The page still gets a document without "games".
  EXPECT_TRUE(mods::parse_manifest_json(R"({"other":1})"));
}

TEST(InstallRecord, WrittenFormAndReading) {
  mods::InstallRecord r{"1.2.3", "mod", "/g", {"/g/a", "/g/b"}, {}};
  EXPECT_EQ(mods::record_text(r),
            "{\n  \"version\": \"1.2.3\",\n  \"kind\": \"mod\",\n  \"dir\": \"/g\",\n  \"files\": [\n    "
            "\"/g/a\",\n"
            "    \"/g/b\"\n  ],\n  \"process_names\": []\n}");
  EXPECT_EQ(mods::parse_install_record(mods::record_text(r)), r);
  EXPECT_EQ(mods::parse_install_record(R"({"kind":"mod","dir":"/g"})")->version, "0.0.0");
  EXPECT_FALSE(mods::parse_install_record(R"({"kind":"mod"})"));
  EXPECT_FALSE(mods::parse_install_record(R"({"kind":"mod","dir":"/g","dir":"/h"})"));
  EXPECT_FALSE(mods::parse_install_record(R"({"kind":"mod","dir":"/g","files":[1]})"));
}

TEST(InstallRecord, PlainIds) {
  for (const char* bad : {"", ".", "..", "a/b", "/abs", "a\\b", "c:x", "a\nb"})
    EXPECT_FALSE(mods::is_plain_id(bad)) << bad;
  for (const char* good : {"gta5", "minecraft-minigames", "a.b", "mod_1"})
    EXPECT_TRUE(mods::is_plain_id(good)) << good;
}

TEST(InstallJobs, OneJobPerId) {
  auto a = mods::begin_integration_job("x");
  ASSERT_TRUE(a);
  auto b = mods::begin_integration_job("x");
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().find("rust.integrations.alreadyInstalling"), std::string::npos);
  EXPECT_TRUE(mods::begin_integration_job("y"));
  EXPECT_EQ(mods::integrations_in_progress(), std::vector<std::string>{"x"});
  a->reset();
  EXPECT_TRUE(mods::begin_integration_job("x"));
}

}  // namespace
}  // namespace brimo
