// g++ 12 reports asio's coroutine frame allocator as mismatched new/delete (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "session/i18n_commands.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/command_helpers.hpp"
#include "session/commands.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "session/server_config.hpp"

namespace brimo::i18n {

namespace {

constexpr std::size_t kManifestMax = 100000;
constexpr std::size_t kCatalogMax = 500000;
constexpr std::string_view kCatalogPrefix = "/i18n/catalogs/";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return text::to_hex_lower(digest, len);
}

// Only the lowercase form that sha256_hex writes, since the hashes are compared as text. As 64 hex
// digits the value also holds no slash or dot and can go into a file name.
bool is_hash(std::string_view h) {
  return h.size() == 64 && std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keeps a catalogue's address below the prefix: "/i18n/catalogs/de.json" passes, while a ".."
// step, a query or a fragment is refused.
bool is_valid_reference(const std::string& hash, const std::string& url) {
  if (!is_hash(hash)) return false;
  if (url.size() < kCatalogPrefix.size() || !url.starts_with(kCatalogPrefix)) return false;
  return url.find("..") == std::string::npos && url.find('?') == std::string::npos && url.find('#') == std::string::npos;
}

struct CatalogMeta {
  std::string hash;
  std::string url;
};

// The manifest's entry for `locale`: nothing when the manifest is unreadable, an empty optional
// inside when the language is not published.
std::expected<std::optional<CatalogMeta>, std::string> read_manifest(std::string_view body, const std::string& locale) {
  auto doc = strict_json::parse(body, strict_json::Options{.max_depth = 16, .allow_duplicate_members = true});
  if (!doc || !doc->is_object()) return std::unexpected(std::string("Invalid translation manifest"));
  auto locales = doc->find("locales");
  if (locales == doc->end() || !locales->is_object()) return std::unexpected(std::string("Invalid translation manifest"));
  std::optional<CatalogMeta> found;
  // The loop checks the entries of all languages, not just the wanted one, so a request for "de"
  // fails when the entry for "fr" lacks its hash.
  for (auto it = locales->begin(); it != locales->end(); ++it) {
    const auto& e = it.value();
    if (!e.is_object()) return std::unexpected(std::string("Invalid translation manifest"));
    auto h = e.find("hash");
    auto u = e.find("url");
    if (h == e.end() || !h->is_string() || u == e.end() || !u->is_string())
      return std::unexpected(std::string("Invalid translation manifest"));
    if (it.key() == locale) found = CatalogMeta{h->get<std::string>(), u->get<std::string>()};
  }
  return found;
}

// One storing step at a time: overlapping calls of this process share the temporary file's name.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// Writing the temporary file and publishing it under the final name fail with texts of their own.
std::expected<void, std::string> store_catalog(const std::filesystem::path& folder, const std::string& locale,
                                               const std::string& hash, const std::string& bytes) {
  std::lock_guard lock(store_mutex());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("Could not create translation cache: " + ec.message());
  // The process id keeps two processes off each other's temporary file. The ".tmp" ending also
  // hides it from load_cached_catalog, which takes only ".json" names.
  auto tmp = folder / (locale + "." + std::to_string(::getpid()) + ".tmp");
  auto written = fs::write_atomic(tmp, bytes);
  if (!written) return std::unexpected("Could not write translation cache: " + written.error());
  auto final_path = catalog_cache_path(folder, locale, hash);
  // The result of this removal does not count: rename sets ec anew, and a file that was not there
  // is no error.
  std::filesystem::remove(final_path, ec);
  std::filesystem::rename(tmp, final_path, ec);
  if (ec) {
    // A second error code, so that cleaning up does not overwrite the reason reported below.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected("Could not publish translation cache: " + ec.message());
  }
  (void)fs::fsync_dir(folder);
  return {};
}

std::string status_failure(const char* what, long status) {
  return std::string(what) + " returned " + http::status_text(status);
}

}  // namespace

// The two flags tell the page where the text came from: a download has both false, a cached file
// that the manifest confirms has only cached set, and the fallback of fetch_catalog has both set.
ordered_json TranslationCatalog::to_json() const {
  ordered_json j = ordered_json::object();
  j["messages"] = messages;
  j["hash"] = hash;
  j["cached"] = cached;
  j["stale"] = stale;
  return j;
}

// A letter first, then letters, digits or hyphens, 2 to 16 characters in all: "pt-BR" passes,
// "de_DE" does not. The locale becomes part of a cache file's name, so slashes and dots must stay
// out. Exactly "en" is refused, but "en-GB" passes.
bool is_valid_locale(std::string_view l) {
  if (l.size() < 2 || l.size() > 16) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(l.front())) return false;
  for (char c : l)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return l != "en";
}

// Proves the raw bytes against the hash before anything is parsed, then checks the shape, the
// language and the size of each message. Downloads and cache files both go through here, so a
// damaged file in the cache is refused like a damaged download.
std::expected<TranslationCatalog, std::string> verify_translation_catalog(std::string_view bytes,
                                                                          std::string_view locale, std::string_view hash) {
  if (bytes.size() > kCatalogMax || sha256_hex(bytes) != hash)
    return std::unexpected(std::string("Invalid translation catalog hash"));
  auto doc = strict_json::parse(bytes);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("Invalid translation catalog JSON"));
  auto loc = doc->find("locale");
  auto msgs = doc->find("messages");
  if (loc == doc->end() || !loc->is_string() || msgs == doc->end() || !msgs->is_object())
    return std::unexpected(std::string("Invalid translation catalog JSON"));
  // This pass must come before the one below, where get_ref<const std::string&> throws on a value
  // that is not a string.
  for (auto it = msgs->begin(); it != msgs->end(); ++it)
    if (!it.value().is_string()) return std::unexpected(std::string("Invalid translation catalog JSON"));
  // A matching hash does not say which language the text is in, so the locale named inside must
  // match too. From 1 to 4096 messages are accepted.
  if (loc->get<std::string>() != locale || msgs->empty() || msgs->size() > 4096)
    return std::unexpected(std::string("Invalid translation catalog payload"));
  for (auto it = msgs->begin(); it != msgs->end(); ++it) {
    const std::string& key = it.key();
    const std::string& value = it.value().get_ref<const std::string&>();
    // Lengths are bytes, not characters: 500 Cyrillic letters of two bytes each just fill the
    // 1000, and one more letter is refused. A value of whitespace alone counts as empty.
    if (key.empty() || key.size() > 160 || value.size() > 1000 || text::trim_unicode(value).empty())
      return std::unexpected(std::string("Invalid translation catalog message"));
  }
  TranslationCatalog c;
  // Moves the messages out of doc, so msgs must not be read after this.
  c.messages = std::move(*msgs);
  c.hash = std::string(hash);
  c.cached = true;
  return c;
}

// load_cached_catalog takes these names apart again by the lengths of their parts, so the two must
// change together.
std::filesystem::path catalog_cache_path(const std::filesystem::path& folder, std::string_view locale,
                                         std::string_view hash) {
  return folder / (std::string(locale) + "." + std::string(hash) + ".json");
}

std::optional<TranslationCatalog> load_cached_catalog(const std::filesystem::path& folder, std::string_view locale,
                                                      std::optional<std::string_view> hash) {
  // With a hash only that one file will do: if it is missing or fails the check, no other is
  // tried, and fetch_current goes on to download the catalogue.
  if (hash) {
    auto bytes = fs::read_file(catalog_cache_path(folder, locale, *hash), kCatalogMax);
    if (!bytes) return std::nullopt;
    auto c = verify_translation_catalog(*bytes, locale, *hash);
    if (!c) return std::nullopt;
    return std::move(*c);
  }
  struct Kept {
    std::filesystem::path path;
    std::string hash;
    std::filesystem::file_time_type time;
  };
  std::vector<Kept> kept;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  const std::string prefix = std::string(locale) + ".";
  // A bound on the listing: more files than this are not looked at.
  for (std::size_t n = 0; it != end && n < 10000; it.increment(ec), ++n) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    // For "de" the prefix is "de.", so a fitting name has 3 + 64 + 5 = 72 characters. The dot in
    // the prefix keeps files of "de-AT" out.
    if (name.size() != prefix.size() + 64 + 5) continue;
    std::string h = name.substr(prefix.size(), 64);
    if (!is_hash(h)) continue;
    std::error_code tec;
    auto t = it->last_write_time(tec);
    if (tec) continue;
    kept.push_back({it->path(), h, t});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.time > b.time; });
  // The first file that passes wins, so a damaged newest one gives way to the next older.
  for (const auto& k : kept) {
    auto bytes = fs::read_file(k.path, kCatalogMax);
    if (!bytes) continue;
    auto c = verify_translation_catalog(*bytes, locale, k.hash);
    if (!c) continue;
    // No manifest has confirmed this hash, so the page is told the text may be out of date.
    c->stale = true;
    return std::move(*c);
  }
  return std::nullopt;
}

namespace {

http::HttpRequest get_request(std::string url, std::size_t max_bytes) {
  http::HttpRequest r;
  r.url = std::move(url);
  r.timeout = std::chrono::seconds(15);
  r.connect_timeout = std::chrono::seconds(15);
  // One byte over the limit is enough to know the body is too large.
  r.max_bytes = max_bytes + 1;
  return r;
}

// The one HTTP client of the translation requests, built on first use (or the text of why it could
// not be); never destroyed, since tasks of the runtime may still use it while the process exits.
// Each request has a connection of its own, as a client per call would.
std::expected<std::shared_ptr<http::Client>, std::string> translation_http_client() {
  // The outcome is kept whether it is a client or an error, so a failed creation is not tried
  // again in this process.
  static const auto* shared = new auto(http::Client::create({.keep_connections = false}));
  return *shared;
}

// Everything after the cache folder is known; a failure here goes on to the stale answer.
runtime::awaitable<std::expected<TranslationCatalog, std::string>> fetch_current(std::filesystem::path folder,
                                                                                std::string locale) {
  using Result = std::expected<TranslationCatalog, std::string>;
  auto client = translation_http_client();
  if (!client) co_return Result(std::unexpect, client.error());
  auto manifest_url = content_api_url("/i18n/manifest.json");
  if (!manifest_url) co_return Result(std::unexpect, manifest_url.error());
  auto manifest = co_await (*client)->send(get_request(*manifest_url, kManifestMax));
  // The order of the tests picks the message: no status at all, then a status outside 200 to 299,
  // then the size. A 404 with an oversized body is thus reported as a 404.
  if (!manifest) {
    if (!manifest.error().after_status())
      co_return Result(std::unexpect, "Translation manifest unavailable: " + manifest.error().message);
    if (manifest.error().status < 200 || manifest.error().status > 299)
      co_return Result(std::unexpect, status_failure("Translation manifest", manifest.error().status));
    if (manifest.error().kind == http::ErrorKind::TooLarge)
      co_return Result(std::unexpect, std::string("Translation manifest is too large"));
    co_return Result(std::unexpect, manifest.error().message);
  }
  if (!manifest->ok()) co_return Result(std::unexpect, status_failure("Translation manifest", manifest->status));
  // The request allows 100001 bytes, one more than the limit, so the exact limit is applied here.
  if (manifest->body.size() > kManifestMax) co_return Result(std::unexpect, std::string("Translation manifest is too large"));
  auto entry = read_manifest(manifest->body, locale);
  if (!entry) co_return Result(std::unexpect, entry.error());
  if (!*entry) co_return Result(std::unexpect, std::string("Translation locale is not published"));
  CatalogMeta meta = **entry;
  // Must pass before either part is used: the hash goes into a file name and the address is joined
  // to the content origin.
  if (!is_valid_reference(meta.hash, meta.url))
    co_return Result(std::unexpect, std::string("Invalid translation catalog reference"));

  // The hash comes from the manifest just read, so a file found here is current and saves the
  // download.
  auto from_cache = [folder, locale, hash = meta.hash] { return load_cached_catalog(folder, locale, hash); };
  auto kept = co_await runtime::blocking(std::move(from_cache));
  if (kept) co_return Result(std::move(*kept));

  auto catalog_url = content_api_url(meta.url);
  if (!catalog_url) co_return Result(std::unexpect, catalog_url.error());
  auto catalog = co_await (*client)->send(get_request(*catalog_url, kCatalogMax));
  if (!catalog) {
    if (!catalog.error().after_status())
      co_return Result(std::unexpect, "Translation catalog unavailable: " + catalog.error().message);
    if (catalog.error().status < 200 || catalog.error().status > 299)
      co_return Result(std::unexpect, status_failure("Translation catalog", catalog.error().status));
    if (catalog.error().kind == http::ErrorKind::TooLarge)
      co_return Result(std::unexpect, std::string("Invalid translation catalog hash"));
    co_return Result(std::unexpect, catalog.error().message);
  }
  if (!catalog->ok()) co_return Result(std::unexpect, status_failure("Translation catalog", catalog->status));
  auto verified = verify_translation_catalog(catalog->body, locale, meta.hash);
  if (!verified) co_return Result(std::unexpect, verified.error());

  // The body can be moved away, since verified holds its own messages.
  auto store = [folder, locale, hash = meta.hash, bytes = std::move(catalog->body)] {
    return store_catalog(folder, locale, hash, bytes);
  };
  auto stored = co_await runtime::blocking(std::move(store));
  if (!stored) co_return Result(std::unexpect, stored.error());
  verified->cached = false;
  co_return Result(std::move(*verified));
}

}  // namespace

// Tries the service first, then the newest good file in the cache. When both fail, the caller gets
// the error of the first attempt, which says why the service gave nothing.
runtime::awaitable<std::expected<TranslationCatalog, std::string>> fetch_catalog(std::filesystem::path folder,
                                                                                std::string locale) {
  auto current = co_await fetch_current(folder, locale);
  if (current) co_return current;
  auto stale = [folder, locale] { return load_cached_catalog(folder, locale, std::nullopt); };
  auto kept = co_await runtime::blocking(std::move(stale));
  if (kept) co_return std::move(*kept);
  co_return current;
}

}  // namespace brimo::i18n

namespace brimo::commands {

namespace {
awaitable<CommandResult> i18n_catalog(Call& c) {
  std::string locale = c.str("locale");
  // Checked before the folder is touched, since the locale ends up in file names.
  if (!i18n::is_valid_locale(locale)) co_return std::unexpected(std::string("Invalid translation locale"));
  auto dir = c.app().app_data_dir();
  if (!dir) co_return std::unexpected(dir.error());
  auto result = co_await i18n::fetch_catalog(*dir / "i18n", std::move(locale));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return result->to_json();
}
}  // namespace

void register_i18n_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("i18n_catalog", {app(), str("locale")}, i18n_catalog);
}

}  // namespace brimo::commands
