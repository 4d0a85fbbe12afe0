// The translation catalogue command against the stand-in content service.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "session/i18n_commands.hpp"
#include "app/command_table.hpp"
#include "core/fs.hpp"
#include "support/stand_in.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

// The content origin is read once per process, so one content service serves every test here.
test::StandIn& content() {
  // The lambda runs on the first call alone, and SetUp makes that call, so the environment
  // variable is in place before a command can read it. The object is never deleted, which keeps
  // the service usable until the process ends.
  static test::StandIn* p = [] {
    auto* s = new test::StandIn("content");
    ::setenv("BRIMO_CONTENT_SERVER_URL", s->origin().c_str(), 1);
    return s;
  }();
  return *p;
}

// Each test gets its own data folder and app but shares the one content service. That is why the
// service is reset both before and after a test: a published catalogue, a scripted reply or a
// logged request must not reach the next one.
class Catalogs : public ::testing::Test {
 protected:
  void SetUp() override { content().reset(); }
  void TearDown() override { content().reset(); }

  // A call without an answer is recorded as a failure and turned into the error "no answer", so
  // callers can test the result without touching an empty optional. EXPECT is used because ASSERT
  // cannot return from a function with a value.
  shell::CommandResult fetch(const std::string& locale) {
    auto a = test::invoke_and_wait(commands::command_table(), app, "i18n_catalog", json{{"locale", locale}}, 60s);
    EXPECT_TRUE(a.handled && a.result);
    if (!a.result) return std::unexpected(std::string("no answer"));
    return *a.result;
  }
  // A success yields "(success)", which equals none of the expected error texts, so a comparison
  // fails readably when a call succeeds by mistake.
  std::string error_of(const shell::CommandResult& r) { return r ? "(success)" : r.error(); }
  // Publishes a catalogue and answers its hash.
  std::string publish(const std::string& locale, const std::string& bytes) {
    return content().control("publish", json{{"locale", locale}, {"text", bytes}})["hash"].get<std::string>();
  }
  // Counts catalogue downloads only. The manifest is at /i18n/manifest.json, outside this prefix,
  // so a fetch served from the cache leaves the count at 0.
  std::size_t catalog_requests() {
    std::size_t n = 0;
    for (auto& r : content().requests())
      if (r["path"].get<std::string>().starts_with("/i18n/catalogs/")) ++n;
    return n;
  }
  std::filesystem::path cache() const { return dir.path() / "i18n"; }

  // Must stay declared before the app: members are initialised in order, and the app's initialiser
  // takes this folder's path.
  test::TempDir dir;
  test::FakeApp app{dir.path()};
};

// The first fetch has to download and store the catalogue. The second runs with the same bytes
// published again, so the manifest names the same hash and the stored file can answer.
TEST_F(Catalogs, FetchedVerifiedCachedThenServedFromTheCache) {
  const std::string bytes = R"({"locale":"pt-BR","messages":{"hello":"Olá","bye":"Tchau"}})";
  const std::string hash = publish("pt-BR", bytes);
  auto first = fetch("pt-BR");
  ASSERT_TRUE(first) << error_of(first);
  // Comparing the dumped text also fixes the order of the keys: messages, hash, cached, stale. The
  // catalogue's own "locale" field is not passed on.
  EXPECT_EQ(first->dump(), R"({"messages":{"hello":"Olá","bye":"Tchau"},"hash":")" + hash +
                               R"(","cached":false,"stale":false})");
  EXPECT_EQ(fs::read_file(i18n::catalog_cache_path(cache(), "pt-BR", hash)).value(), bytes);
  // Anything with another extension would be a leftover from writing the file.
  for (auto& e : std::filesystem::directory_iterator(cache())) EXPECT_EQ(e.path().extension(), ".json");

  // Clears the request log, so the count at the end covers the second fetch alone.
  content().reset();
  publish("pt-BR", bytes);
  auto second = fetch("pt-BR");
  ASSERT_TRUE(second) << error_of(second);
  EXPECT_EQ((*second)["cached"], true);
  EXPECT_EQ((*second)["stale"], false);
  EXPECT_EQ(catalog_requests(), 0u);  // only the manifest was asked for
}

// Covers both offline outcomes in order: an error while nothing is kept, then the newest of two
// kept versions. Each "drop" script is used up by one manifest request, so the fetches between
// them reach the service normally.
TEST_F(Catalogs, OfflineAnswersTheNewestKeptCopy) {
  // Unreachable and nothing kept: the failure itself.
  content().next(json{{"path", "/i18n/manifest.json"}, {"drop", true}});
  auto none = fetch("pt-BR");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("Translation manifest unavailable: ")) << none.error();

  const std::string v1 = R"({"locale":"pt-BR","messages":{"k":"um"}})";
  const std::string v2 = R"({"locale":"pt-BR","messages":{"k":"dois"}})";
  publish("pt-BR", v1);
  ASSERT_TRUE(fetch("pt-BR"));
  const std::string h2 = publish("pt-BR", v2);
  ASSERT_TRUE(fetch("pt-BR"));
  // The two fetches can finish so close together that their file times are equal. Moving the
  // second version's time a minute ahead makes it clearly the newest.
  std::filesystem::last_write_time(i18n::catalog_cache_path(cache(), "pt-BR", h2),
                                   std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1));

  content().next(json{{"path", "/i18n/manifest.json"}, {"drop", true}});
  auto stale = fetch("pt-BR");
  ASSERT_TRUE(stale) << error_of(stale);
  EXPECT_EQ((*stale)["messages"]["k"], "dois");
  EXPECT_EQ((*stale)["hash"], h2);
  // An offline answer sets both flags: it comes from the cache, and it could not be compared with
  // the current manifest.
  EXPECT_EQ((*stale)["stale"], true);
  EXPECT_EQ((*stale)["cached"], true);
}

TEST_F(Catalogs, FailuresWithoutAKeptCopy) {
  const std::string good = R"({"locale":"es","messages":{"k":"v"}})";
  const std::string hash = publish("es", good);
  // Builds a manifest reply whose only locale is "es" with the given entry, so a case can alter
  // the hash or the address while the published catalogue stays good.
  auto manifest_with = [&](const json& entry) {
    return json{{"path", "/i18n/manifest.json"}, {"body", {{"locales", {{"es", entry}}}}}};
  };
  const std::string url = "/i18n/catalogs/es." + hash + ".json";
  std::string upper = hash;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    json script;
    std::string expected;
  };
  // The cases follow the order of the command's steps: manifest, catalogue reference, catalogue.
  // The 100001 spaces are not valid JSON either, so the "too large" text shows that size is
  // checked before parsing. The bare address "/i18n/catalogs/" passes the reference check and
  // fails only at the download, with 404. One added space is enough to break the hash.
  const Case cases[] = {
      {json{{"path", "/i18n/manifest.json"}, {"status", 404}}, "Translation manifest returned 404 Not Found"},
      {json{{"path", "/i18n/manifest.json"}, {"status", 599}}, "Translation manifest returned 599 <unknown status code>"},
      {json{{"path", "/i18n/manifest.json"}, {"text", std::string(100001, ' ')}}, "Translation manifest is too large"},
      {json{{"path", "/i18n/manifest.json"}, {"text", "{\"locales\":[]}"}}, "Invalid translation manifest"},
      {json{{"path", "/i18n/manifest.json"}, {"body", {{"locales", {{"fr", 1}}}}}}, "Invalid translation manifest"},
      {json{{"path", "/i18n/manifest.json"}, {"body", {{"locales", json::object()}}}}, "Translation locale is not published"},
      {manifest_with({{"hash", upper}, {"url", url}}), "Invalid translation catalog reference"},
      {manifest_with({{"hash", hash.substr(1)}, {"url", url}}), "Invalid translation catalog reference"},
      {manifest_with({{"hash", hash}, {"url", "/i18n/catalogs/../x.json"}}), "Invalid translation catalog reference"},
      {manifest_with({{"hash", hash}, {"url", "/i18n/catalogs/x.json?a"}}), "Invalid translation catalog reference"},
      {manifest_with({{"hash", hash}, {"url", "/i18n/catalogs/x.json#a"}}), "Invalid translation catalog reference"},
      {manifest_with({{"hash", hash}, {"url", "/other/es.json"}}), "Invalid translation catalog reference"},
      {manifest_with({{"hash", hash}, {"url", "/i18n/catalogs/"}}), "Translation catalog returned 404 Not Found"},
      {json{{"path", url}, {"status", 503}}, "Translation catalog returned 503 Service Unavailable"},
      {json{{"path", url}, {"text", good + " "}}, "Invalid translation catalog hash"},
      {json{{"path", url}, {"text", std::string(600000, ' ')}}, "Invalid translation catalog hash"},
  };
  // No case may leave a file for this hash. A kept copy would let a later case answer from the
  // cache instead of reporting its own failure.
  for (const auto& c : cases) {
    content().next(c.script);
    auto r = fetch("es");
    // The script is cut to 200 characters because some cases carry bodies of 100001 or 600000
    // spaces.
    EXPECT_EQ(error_of(r), c.expected) << c.script.dump().substr(0, 200);
    EXPECT_FALSE(std::filesystem::exists(i18n::catalog_cache_path(cache(), "es", hash)));
  }
  // Only the start of the text is compared here, since the transport's own reason follows it.
  content().next(json{{"path", url}, {"drop", true}});
  auto dropped = fetch("es");
  EXPECT_TRUE(error_of(dropped).starts_with("Translation catalog unavailable: ")) << error_of(dropped);
}

// "en" is refused although it is well formed; "pt_BR" has an underscore for the hyphen and "x" is
// too short. The empty request log shows that the code is checked before the manifest is asked
// for.
TEST_F(Catalogs, EnglishAndBadCodesAreRefusedWithoutARequest) {
  for (const char* bad : {"en", "pt_BR", "x"}) EXPECT_EQ(error_of(fetch(bad)), "Invalid translation locale") << bad;
  EXPECT_TRUE(content().requests().empty());
}

// A plain file at the cache folder's path makes creating the folder fail. The catalogue itself is
// good, so the test pins down that a catalogue which cannot be stored is not returned.
TEST_F(Catalogs, UnwritableCacheIsAFailureNotAnAnswer) {
  ASSERT_TRUE(fs::write_atomic(dir.path() / "i18n", "a file where the folder should be"));
  publish("pt-BR", R"({"locale":"pt-BR","messages":{"k":"v"}})");
  auto r = fetch("pt-BR");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not create translation cache: ")) << r.error();
}

// The catalogue is written beside its final name and then renamed to it; a rename that fails (here
// a folder stands at the final name) has its own text, and no temporary file stays behind.
TEST_F(Catalogs, CatalogThatCannotBePublishedIsAFailureNotAnAnswer) {
  const std::string hash = publish("pt-BR", R"({"locale":"pt-BR","messages":{"k":"v"}})");
  const auto final_path = i18n::catalog_cache_path(cache(), "pt-BR", hash);
  // A file cannot be renamed onto a folder, so the last step of storing fails after the temporary
  // file was written. The file inside also keeps a plain remove from clearing the way.
  std::filesystem::create_directories(final_path);
  ASSERT_TRUE(fs::write_atomic(final_path / "keep", "x"));
  auto r = fetch("pt-BR");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not publish translation cache: ")) << r.error();
  for (auto& e : std::filesystem::directory_iterator(cache())) EXPECT_EQ(e.path(), final_path);
}

}  // namespace
}  // namespace brimo
