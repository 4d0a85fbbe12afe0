// Reading the games manifest: records with their defaults, entries left out, and the language pack
// picked for a locale, whose address must be a path on the content service.
#include "games/games_catalog.hpp"

#include <gtest/gtest.h>

#include "games/preset_cache.hpp"

namespace brimo::games {
namespace {

// Six entries go in and two come out: ids with a path or a leading dash, a bare number and an
// entry without an id are skipped without failing the manifest.
TEST(GamesManifest, RecordsTakeDefaultsAndBadEntriesAreLeftOut) {
  auto m = parse_manifest(R"({"games":[{"id":"a","presetHash":"ABCDEF0123456789","relay":"yes"},
    {"id":"../b"},{"id":"-x"},7,{"label":"no id"},{"id":"c","label":"C","kind":"game","presetHash":"0123456789abcdef"}]})");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->games.size(), 2u);
  // Values of the wrong form are replaced, not refused: the upper-case hash becomes empty, the
  // text "yes" becomes false, and the missing label is taken from the id.
  EXPECT_EQ(m->games[0].dump(),
            R"({"id":"a","label":"a","cover":"","kind":"integration","relay":false,"actionPayload":null,)"
            R"("presetHash":"","presetProfiles":[],"profileCovers":{},"textCatalogs":{},"sourceHash":""})");
  EXPECT_EQ(m->games[1]["presetHash"], "0123456789abcdef");
  // Faults of the document itself fail the whole parse: no object at the top, games that is no
  // array, a repeated member, and a text cut short.
  for (const char* bad : {"[]", R"({"games":{}})", R"({"games":[],"games":[]})", "{"})
    EXPECT_FALSE(parse_manifest(bad)) << bad;
}

TEST(GamesManifest, PackForALocale) {
  const std::string sha(64, 'a');
  // Hash and size are the same good values throughout, so in the address cases only the path can
  // rule a pack out.
  auto entry = [&](const std::string& path) {
    return ordered_json{{"path", path}, {"sha256", sha}, {"size", 10}};
  };
  struct Case {
    const char* name;
    ordered_json catalogs;
    const char* locale;
    std::string picked;  // empty: none
  };
  // The order is the exact locale, its primary part, then English. Where a bad address is tested,
  // English is the only pack, so nothing is left to fall back on.
  const std::vector<Case> cases = {
      {"exact", {{"pt-BR", entry("/p/pt-BR.json")}, {"en", entry("/p/en.json")}}, "pt-BR", "pt-BR"},
      {"primary part", {{"pt", entry("/p/pt.json")}, {"en", entry("/p/en.json")}}, "pt-BR", "pt"},
      {"English last", {{"en", entry("/p/en.json")}}, "ja", "en"},
      {"nothing", {{"de", entry("/p/de.json")}}, "ja", ""},
      {"another host", {{"en", entry("//evil.example/en.json")}}, "en", ""},
      {"an absolute address", {{"en", entry("https://evil.example/en.json")}}, "en", ""},
      {"climbing", {{"en", entry("/p/../../etc/passwd")}}, "en", ""},
      {"a query", {{"en", entry("/p/en.json?x=1")}}, "en", ""},
      {"a bad hash, then English",
       {{"es", {{"path", "/p/es.json"}, {"sha256", "xyz"}}}, {"en", entry("/p/en.json")}},
       "es",
       "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json game = {{"id", "g"}, {"textCatalogs", c.catalogs}};
    auto p = pick_pack(game, c.locale);
    EXPECT_EQ(p ? p->locale : "", c.picked);
  }
}

TEST(PresetSeal, OpensOnlyForItsGameAndKey) {
  const std::string key(32, 'k'), other(32, 'o');
  const std::string preset = R"({"a":1})";
  auto sealed = seal_preset(key, "g", preset_hash_of(preset), preset);
  ASSERT_TRUE(open_preset(key, "g", sealed));
  // The same sealed bytes are opened three times, with the key or the game changed one at a time,
  // so each refusal comes from that one input.
  EXPECT_EQ(open_preset(key, "g", sealed)->preset, preset);
  EXPECT_FALSE(open_preset(other, "g", sealed));
  EXPECT_FALSE(open_preset(key, "h", sealed));
  // A seal made under a hash the preset does not have never opens.
  EXPECT_FALSE(open_preset(key, "g", seal_preset(key, "g", "0123456789abcdef", preset)));
}

}  // namespace
}  // namespace brimo::games
