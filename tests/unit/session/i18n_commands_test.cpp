/*
 * Checks the rules a translation catalogue must meet and how kept catalogues are found again on
 * disk. The helpers build a catalogue as JSON text and compute the SHA-256 of exactly those bytes,
 * because the hash covers the text and not the parsed value. The same hash is part of the cache
 * file's name, so a kept file can be verified again when it is loaded. The cache test works in a
 * temporary directory and sets file times itself to control which file counts as newest.
 */
#include "session/i18n_commands.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>

#include "core/fs.hpp"
#include "support/test_app.hpp"

namespace brimo::i18n {
namespace {

// Gives 64 lower-case hex digits, high half of each byte first: 0xa7 becomes "a7". Lower case
// matters, since the cache test uses a name with 64 capital letters as one that must not match.
std::string sha256(std::string_view b) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    static const char* hex = "0123456789abcdef";
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// ordered_json keeps insertion order, so equal input gives equal bytes and therefore the same hash
// on each call.
std::string catalog(const std::string& locale, const ordered_json& messages) {
  ordered_json j = ordered_json::object();
  j["locale"] = locale;
  j["messages"] = messages;
  return j.dump();
}

// With n = 0 this is still an empty object and not null, so that case tests the lower limit on
// messages and not a wrong type.
ordered_json n_messages(std::size_t n) {
  ordered_json m = ordered_json::object();
  for (std::size_t i = 0; i < n; ++i) m["k" + std::to_string(i)] = "v";
  return m;
}

// The hash is taken from the bytes under test, so a refusal here is not due to a mismatched hash.
std::string verify_text(const std::string& bytes, const std::string& locale = "pt-BR") {
  auto r = verify_translation_catalog(bytes, locale, sha256(bytes));
  return r ? "ok" : r.error();
}

TEST(TranslationLocale, Check) {
  // The longest accepted name here has 16 characters; the same letters plus one more are refused
  // below.
  for (const char* ok : {"EN", "pt-BR", "zh-Hant-TW", "es", "abcdefghijklmnop"}) EXPECT_TRUE(is_valid_locale(ok)) << ok;
  // "en" is refused although "EN" passes. The others fail on an underscore, a leading digit or
  // hyphen, a length of 1 or 17, a non-ASCII letter, or being empty.
  for (const char* bad : {"en", "pt_BR", "1pt", "p", "abcdefghijklmnopq", "pt-BR\xc3\xa9", "", "-pt"})
    EXPECT_FALSE(is_valid_locale(bad)) << bad;
}

TEST(TranslationCatalogCheck, Limits) {
  // A catalogue with a single message, so only that key or text can decide the result.
  auto with = [](const std::string& key, const std::string& text) {
    ordered_json m = ordered_json::object();
    m[key] = text;
    return catalog("pt-BR", m);
  };
  struct Case {
    std::string bytes;
    std::string locale;
    std::string expected;
  };
  // Pairs on both sides of a limit fix it exactly: 4096 messages, 160 characters in a key, 1000 in
  // a text. The error tells which check failed: JSON for syntax, repeated keys, missing members or
  // wrong types, payload for the locale or the message count, message for a single entry. A
  // no-break space counts as blank, and unknown extra members are ignored.
  const Case cases[] = {
      {catalog("pt-BR", n_messages(4096)), "pt-BR", "ok"},
      {catalog("pt-BR", n_messages(4097)), "pt-BR", "Invalid translation catalog payload"},
      {catalog("pt-BR", n_messages(0)), "pt-BR", "Invalid translation catalog payload"},
      {catalog("pt-br", n_messages(1)), "pt-BR", "Invalid translation catalog payload"},
      {with(std::string(160, 'k'), "x"), "pt-BR", "ok"},
      {with(std::string(161, 'k'), "x"), "pt-BR", "Invalid translation catalog message"},
      {with("", "x"), "pt-BR", "Invalid translation catalog message"},
      {with("k", std::string(1000, 'x')), "pt-BR", "ok"},
      {with("k", std::string(1001, 'x')), "pt-BR", "Invalid translation catalog message"},
      {with("k", " \t\xc2\xa0 "), "pt-BR", "Invalid translation catalog message"},
      {with("k", " \t\xc2\xa0x"), "pt-BR", "ok"},
      {R"({"locale":"pt-BR","locale":"pt-BR","messages":{"k":"v"}})", "pt-BR", "Invalid translation catalog JSON"},
      {R"({"locale":"pt-BR","messages":{"k":"v","k":"w"}})", "pt-BR", "Invalid translation catalog JSON"},
      {R"({"locale":"pt-BR","messages":{"k":1}})", "pt-BR", "Invalid translation catalog JSON"},
      {R"({"locale":"pt-BR"})", "pt-BR", "Invalid translation catalog JSON"},
      {R"({"locale":"pt-BR","messages":{"k":"v"}} x)", "pt-BR", "Invalid translation catalog JSON"},
      {"\xEF\xBB\xBF" R"({"locale":"pt-BR","messages":{"k":"v"}})", "pt-BR", "Invalid translation catalog JSON"},
      {R"( {"locale":"pt-BR","messages":{"k":"v"},"extra":[1]} )", "pt-BR", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_text(c.bytes, c.locale), c.expected) << c.bytes.substr(0, 100);
}

TEST(TranslationCatalogCheck, SizeAndHash) {
  // Padded with blanks to an exact size; blanks after the value are allowed.
  std::string base = catalog("pt-BR", n_messages(1));
  std::string exact = base + std::string(500000 - base.size(), ' ');
  std::string over = exact + " ";
  EXPECT_EQ(verify_text(exact), "ok");
  // The hash given is correct; one byte beyond 500000 is reported with the hash error all the
  // same.
  EXPECT_EQ(verify_text(over), "Invalid translation catalog hash");
  EXPECT_EQ(verify_translation_catalog(base, "pt-BR", sha256(base + " ")).error(), "Invalid translation catalog hash");
}

TEST(TranslationCache, NewestValidKeptFileIsTheStaleAnswer) {
  test::TempDir dir;
  std::string older = catalog("pt-BR", ordered_json{{"k", "old"}});
  std::string newer = catalog("pt-BR", ordered_json{{"k", "new"}});
  ASSERT_TRUE(fs::write_atomic(catalog_cache_path(dir.path(), "pt-BR", sha256(older)), older));
  ASSERT_TRUE(fs::write_atomic(catalog_cache_path(dir.path(), "pt-BR", sha256(newer)), newer));
  auto now = std::filesystem::file_time_type::clock::now();
  // The times are set by hand because two writes in quick succession could get the same or a
  // barely different time.
  std::filesystem::last_write_time(catalog_cache_path(dir.path(), "pt-BR", sha256(older)), now - std::chrono::hours(2));
  std::filesystem::last_write_time(catalog_cache_path(dir.path(), "pt-BR", sha256(newer)), now - std::chrono::hours(1));
  // Not catalogues of this language: other languages, temporary files, wrong hash shapes.
  ASSERT_TRUE(fs::write_atomic(dir.path() / ("pt-BR." + std::string(64, 'A') + ".json"), newer));
  // These extra files keep the time of their writing, which is later than both catalogues, so they
  // would come first if their names were accepted.
  ASSERT_TRUE(fs::write_atomic(dir.path() / "pt-BR.123.tmp", newer));
  ASSERT_TRUE(fs::write_atomic(dir.path() / ("pt." + sha256(newer) + ".json"), newer));

  auto got = load_cached_catalog(dir.path(), "pt-BR", std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->messages["k"], "new");
  EXPECT_EQ(got->hash, sha256(newer));
  EXPECT_TRUE(got->stale);
  EXPECT_TRUE(got->cached);

  // The newest one changed by hand no longer verifies: the older one is answered, the damaged one stays.
  ASSERT_TRUE(fs::write_atomic(catalog_cache_path(dir.path(), "pt-BR", sha256(newer)), newer + " "));
  // The added blank leaves the JSON valid, so only the hash in the file's name betrays the change.
  // Its time is set to now so that it is still the first candidate.
  std::filesystem::last_write_time(catalog_cache_path(dir.path(), "pt-BR", sha256(newer)), now);
  got = load_cached_catalog(dir.path(), "pt-BR", std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->messages["k"], "old");
  EXPECT_TRUE(std::filesystem::exists(catalog_cache_path(dir.path(), "pt-BR", sha256(newer))));

  // A language with no kept file and a directory that does not exist both give no value.
  EXPECT_FALSE(load_cached_catalog(dir.path(), "es", std::nullopt));
  EXPECT_FALSE(load_cached_catalog(dir.path() / "missing", "pt-BR", std::nullopt));
}

}  // namespace
}  // namespace brimo::i18n
