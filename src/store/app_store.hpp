#pragma once
// The application store: a key/value store kept as "global.json" plus one "profiles/<id>.json" per
// profile in the folder "store" of the application data directory. The key's prefix picks the file.
// Every change rewrites its whole file atomically and durably, keeping the previous version as ".bak".
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"
#include "shell/state_registry.hpp"

namespace brimo {

// The answer of `delete_profile_store` for an id that is not a profile id.
inline constexpr std::string_view kInvalidProfileIdText = "ID de perfil inválido.";

// At least one character, each an ASCII letter, an ASCII digit, "-" or "_". Such an id is also a plain
// file name, so "profiles/<id>.json" never leaves the profiles folder.
bool is_valid_profile_id(std::string_view id);

// Where a key lives: the file relative to the store folder (forward slash) and the name inside it.
struct StoreRoute {
  std::string file;
  std::string name;
};
StoreRoute route_store_key(std::string_view key);

// The file format: sorted keys, two-space indent, non-ASCII unescaped, no final line break.
std::expected<std::string, std::string> serialize_store_content(const json& content);
// One file's content: a strict JSON object without a byte-order mark, or nothing.
std::optional<json> read_store_file(const std::filesystem::path& path);

class AppStore {
 public:
  static constexpr shell::StateKey state_key = shell::StateKey::AppStore;
  explicit AppStore(std::filesystem::path store_dir) : dir_(std::move(store_dir)) {}
  AppStore(const AppStore&) = delete;
  AppStore& operator=(const AppStore&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  // One cached file. Its own lock covers load, change and write, so two changes of one file never
  // lose each other while changes of different files run side by side.
  struct File {
    std::mutex mutex;
    bool loaded = false;
    bool dropped = false;  // the profile was deleted: holders of this entry fetch a fresh one
    json content = json::object();
  };
  struct Locked {
    std::shared_ptr<File> file;
    std::unique_lock<std::mutex> lock;
  };
  // The file's entry, locked and loaded.
  Locked acquire(const std::string& file);
  std::expected<void, std::string> save(const std::string& file, const json& content);
  json load(const std::string& file);

  std::filesystem::path dir_;
  std::mutex files_mutex_;  // guards the map only, never held across file I/O
  std::unordered_map<std::string, std::shared_ptr<File>> files_;

  friend std::optional<json> store_get(AppStore& store, std::string_view key);
  friend std::expected<void, std::string> store_set(AppStore& store, std::string_view key, json value);
  friend std::expected<void, std::string> store_delete(AppStore& store, std::string_view key);
  friend std::expected<void, std::string> delete_profile_store(AppStore& store, std::string_view profile_id);
  friend bool migrate_legacy_store(AppStore& store, const std::filesystem::path& legacy_file);
};

// Creates "store/profiles" below the data directory (a failure is ignored) and answers a store with
// nothing loaded yet.
std::shared_ptr<AppStore> new_app_store(const std::filesystem::path& data_dir);
// Splits the older single data file into the store's files once, then renames it with ".migrated".
// False when "global.json" already exists or the older file is missing or unreadable.
bool migrate_legacy_store(AppStore& store, const std::filesystem::path& legacy_file);

// A copy of the stored value, or nothing when the key is absent.
std::optional<json> store_get(AppStore& store, std::string_view key);
// Stores the value and writes its file at once; the operating system's error text when the write fails
// (the value stays in memory and reaches disk with the next successful write of that file).
std::expected<void, std::string> store_set(AppStore& store, std::string_view key, json value);
// Removes the key and writes its file in every case.
std::expected<void, std::string> store_delete(AppStore& store, std::string_view key);
// Forgets the profile's cached values and deletes its file with the ".bak" and ".tmp" beside it.
// `kInvalidProfileIdText` for an id that is not a profile id (nothing is touched then); the operating
// system's error text when a file that exists cannot be removed.
std::expected<void, std::string> delete_profile_store(AppStore& store, std::string_view profile_id);
// The "game" of the active profile in the stored profile list (the first profile when none is active).
std::optional<std::string> active_profile_game(AppStore& store);

}  // namespace brimo
