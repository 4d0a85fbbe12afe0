#include "store/app_store.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include "core/fs.hpp"
#include "core/log.hpp"

namespace brimo {

namespace {

struct Prefix {
  std::string_view prefix;
  std::string_view name;
};
constexpr std::array<Prefix, 5> kProfilePrefixes{{
    {"creator-functions-", "creator-functions"},
    {"table-prefs-", "table-prefs"},
    {"widget-prefs-", "widget-prefs"},
    {"profile-player-id-", "profile-player-id"},
    {"gta-text-style-", "gta-text-style"},
}};

constexpr std::string_view kGlobalFile = "global.json";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::filesystem::path with_suffix(std::filesystem::path p, std::string_view suffix) {
  p += std::string(suffix);
  return p;
}

std::expected<void, std::string> write_store_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Later writes recreate folders removed behind the store's back; a failure shows in the write itself.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The store serialises every writer of a file, so the temporary keeps its fixed name "<file>.tmp".
  return fs::write_atomic(path, bytes, fs::WriteOptions{.keep_backup = true, .unique_temp = false});
}

// Removes one file; a file that is not there is no failure.
std::optional<std::string> remove_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return "remove " + p.string() + ": " + std::strerror(errno);
}

}  // namespace

bool is_valid_profile_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

StoreRoute route_store_key(std::string_view key) {
  for (const auto& p : kProfilePrefixes) {
    if (!key.starts_with(p.prefix)) continue;
    std::string_view id = key.substr(p.prefix.size());
    if (is_valid_profile_id(id)) return {"profiles/" + std::string(id) + ".json", std::string(p.name)};
  }
  return {std::string(kGlobalFile), std::string(key)};
}

std::expected<std::string, std::string> serialize_store_content(const json& content) {
  try {
    return content.dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("serialize: ") + e.what());
  }
}

std::optional<json> read_store_file(const std::filesystem::path& path) {
  auto text = fs::read_file(path, std::numeric_limits<std::uintmax_t>::max());
  if (!text) return std::nullopt;
  // The JSON reader would skip a byte-order mark; the format has none.
  if (std::string_view(*text).starts_with(kBom)) return std::nullopt;
  json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

json AppStore::load(const std::string& file) {
  auto path = dir_ / file;
  if (auto content = read_store_file(path)) return std::move(*content);
  if (auto content = read_store_file(with_suffix(path, ".bak"))) {
    log::line("[appstore] " + file + ": principal ilegível — recuperado do .bak");
    // Best effort: when this fails the next change of the file writes it anyway.
    if (auto bytes = serialize_store_content(*content)) (void)write_store_bytes(path, *bytes);
    return std::move(*content);
  }
  return json::object();
}

std::expected<void, std::string> AppStore::save(const std::string& file, const json& content) {
  auto bytes = serialize_store_content(content);
  if (!bytes) return std::unexpected(bytes.error());
  return write_store_bytes(dir_ / file, *bytes);
}

AppStore::Locked AppStore::acquire(const std::string& file) {
  for (;;) {
    std::shared_ptr<File> entry;
    {
      std::lock_guard l(files_mutex_);
      auto& slot = files_[file];
      if (!slot) slot = std::make_shared<File>();
      entry = slot;
    }
    std::unique_lock lock(entry->mutex);
    if (entry->dropped) continue;  // deleted while we waited: the map holds a fresh entry now
    if (!entry->loaded) {
      entry->content = load(file);
      entry->loaded = true;
    }
    return {std::move(entry), std::move(lock)};
  }
}

std::shared_ptr<AppStore> new_app_store(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir / "store" / "profiles", ec);  // a failure is ignored
  return std::make_shared<AppStore>(data_dir / "store");
}

std::optional<json> store_get(AppStore& store, std::string_view key) {
  auto route = route_store_key(key);
  auto held = store.acquire(route.file);
  auto it = held.file->content.find(route.name);
  if (it == held.file->content.end()) return std::nullopt;
  return *it;
}

std::expected<void, std::string> store_set(AppStore& store, std::string_view key, json value) {
  auto route = route_store_key(key);
  auto held = store.acquire(route.file);
  held.file->content[route.name] = std::move(value);
  return store.save(route.file, held.file->content);
}

std::expected<void, std::string> store_delete(AppStore& store, std::string_view key) {
  auto route = route_store_key(key);
  auto held = store.acquire(route.file);
  held.file->content.erase(route.name);
  return store.save(route.file, held.file->content);
}

std::expected<void, std::string> delete_profile_store(AppStore& store, std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return std::unexpected(std::string(kInvalidProfileIdText));
  std::string file = "profiles/" + std::string(profile_id) + ".json";
  // The entry stays locked while the files go, so a change arriving meanwhile cannot load the old
  // content again and keep it in memory after the file is gone.
  std::shared_ptr<AppStore::File> entry;
  std::unique_lock<std::mutex> lock;
  for (;;) {
    {
      std::lock_guard l(store.files_mutex_);
      auto& slot = store.files_[file];
      if (!slot) slot = std::make_shared<AppStore::File>();
      entry = slot;
    }
    lock = std::unique_lock(entry->mutex);
    if (!entry->dropped) break;
  }
  auto path = store.dir_ / file;
  std::optional<std::string> failure;
  for (auto p : {path, with_suffix(path, ".bak"), with_suffix(path, ".tmp")})
    if (auto err = remove_file(p); err && !failure) failure = std::move(err);
  (void)fs::fsync_dir(path.parent_path());
  entry->dropped = true;
  entry->content = json::object();
  {
    std::lock_guard l(store.files_mutex_);
    auto it = store.files_.find(file);
    if (it != store.files_.end() && it->second == entry) store.files_.erase(it);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

std::optional<std::string> active_profile_game(AppStore& store) {
  auto profiles = store_get(store, "profiles");
  if (!profiles || !profiles->is_object()) return std::nullopt;
  auto list = profiles->find("list");
  if (list == profiles->end() || !list->is_array()) return std::nullopt;
  const json* chosen = nullptr;
  auto active = profiles->find("activeId");
  if (active != profiles->end() && active->is_string()) {
    for (const auto& p : *list) {
      if (!p.is_object()) continue;
      auto id = p.find("id");
      if (id != p.end() && id->is_string() && *id == *active) {
        chosen = &p;
        break;
      }
    }
  }
  if (!chosen && !list->empty()) chosen = &list->front();
  if (!chosen || !chosen->is_object()) return std::nullopt;
  auto game = chosen->find("game");
  if (game == chosen->end() || !game->is_string()) return std::nullopt;
  return game->get<std::string>();
}

bool migrate_legacy_store(AppStore& store, const std::filesystem::path& legacy_file) {
  std::error_code ec;
  if (std::filesystem::exists(store.dir_ / kGlobalFile, ec)) return false;
  auto legacy = read_store_file(legacy_file);
  if (!legacy) return false;

  std::map<std::string, json> groups;
  for (auto& [key, value] : legacy->items()) {
    auto route = route_store_key(key);
    auto& group = groups[route.file];
    if (group.is_null()) group = json::object();
    group[route.name] = std::move(value);
  }
  // "global.json" is always written, so the migration cannot run a second time.
  if (!groups.contains(std::string(kGlobalFile))) groups[std::string(kGlobalFile)] = json::object();

  for (auto& [file, content] : groups) {
    std::shared_ptr<AppStore::File> entry;
    {
      std::lock_guard l(store.files_mutex_);
      auto& slot = store.files_[file];
      if (!slot) slot = std::make_shared<AppStore::File>();
      entry = slot;
    }
    std::lock_guard lock(entry->mutex);
    if (store.save(file, content)) {
      entry->content = std::move(content);
      entry->loaded = true;
    }
  }
  std::filesystem::rename(legacy_file, with_suffix(legacy_file, ".migrated"), ec);  // a failure is ignored
  return true;
}

}  // namespace brimo
