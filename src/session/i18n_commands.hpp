#pragma once
// The page's translation catalogues: fetched from the content service by its manifest, proved against
// the manifest's SHA-256, kept in the data directory's "i18n" folder and answered stale from there
// when the service cannot be reached.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace brimo::i18n {

struct TranslationCatalog {
  ordered_json messages = ordered_json::object();
  std::string hash;
  bool cached = false;
  bool stale = false;
  ordered_json to_json() const;
};

bool is_valid_locale(std::string_view locale);
std::expected<TranslationCatalog, std::string> verify_translation_catalog(std::string_view bytes,
                                                                          std::string_view locale, std::string_view hash);
std::filesystem::path catalog_cache_path(const std::filesystem::path& folder, std::string_view locale,
                                         std::string_view hash);
std::optional<TranslationCatalog> load_cached_catalog(const std::filesystem::path& folder, std::string_view locale,
                                                      std::optional<std::string_view> hash);

// The whole command below the frame: the catalogue of `locale` with the cache in `folder`.
runtime::awaitable<std::expected<TranslationCatalog, std::string>> fetch_catalog(std::filesystem::path folder,
                                                                                std::string locale);

}  // namespace brimo::i18n
