#pragma once
// The application store: a key/value store kept as "global.json" plus one "profiles/<id>.json" per
// profile in the folder "store" of the application data directory. The key's prefix picks the file.
// Every change rewrites its whole file atomically and durably, keeping the previous version as ".bak".
//
// Reads are served from memory. Changes go through the store's write lane: one queue per store, run
// on the blocking pool, so the file work never holds the main thread or the runtime's threads, and
// changes land in the order they were queued. A change becomes visible to reads only once its file
// is on disk; a change that fails leaves memory as it was.
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"
#include "core/runtime.hpp"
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

// Bounds of what the store keeps. A file is read only within them, and a change that would take its
// file outside them is refused, so the store never writes a file it would not read back.
struct StoreLimits {
  std::size_t value_bytes = 4u << 20;  // one member as written in its file, name included
  std::size_t file_bytes = 32u << 20;  // one whole file
  std::size_t depth = 129;             // levels of objects and arrays in a file, its top object counting as one
};

// The file format: sorted keys, two-space indent, non-ASCII unescaped, no final line break.
std::expected<std::string, std::string> serialize_store_content(const json& content);
// One file's content: a strict JSON object without a byte-order mark within the limits, or nothing.
std::optional<json> read_store_file(const std::filesystem::path& path, const StoreLimits& limits = {});

class StoreFileText;

using StoreResult = std::expected<void, std::string>;
// Runs once, on the thread that runs the write lane, when the change is on disk or has failed.
using StoreDone = std::function<void(StoreResult)>;

class AppStore : public std::enable_shared_from_this<AppStore> {
 public:
  static constexpr shell::StateKey state_key = shell::StateKey::AppStore;
  explicit AppStore(std::filesystem::path store_dir, StoreLimits limits = {});
  AppStore(const AppStore&) = delete;
  AppStore& operator=(const AppStore&) = delete;
  const std::filesystem::path& dir() const { return dir_; }
  const StoreLimits& limits() const { return limits_; }

 private:
  // One cached file. `mutex` is held only to load, read or swap the content, never across a write.
  // Only the write lane changes a loaded file, so the lane reads `content` and owns `text` without
  // the lock.
  struct File {
    File();
    ~File();
    std::mutex mutex;
    bool loaded = false;
    bool dropped = false;  // the profile was deleted: holders of this entry fetch a fresh one
    json content = json::object();
    // The file as last written, made at the first change: a change serialises only its own value.
    std::unique_ptr<StoreFileText> text;
  };
  struct Locked {
    std::shared_ptr<File> file;
    std::unique_lock<std::mutex> lock;
  };
  // The file's entry, locked and loaded.
  Locked acquire(const std::string& file);
  json load(const std::string& file);
  // On the write lane: sets (`value` present) or removes one member, writes the file, then commits.
  StoreResult change(const StoreRoute& route, std::optional<json> value);
  StoreResult drop_profile(const std::string& file);

  using Job = std::function<StoreResult()>;
  // Queues `job` on the write lane; `done` gets its result.
  void queue(Job job, StoreDone done);
  // Queues `job` and waits for it. When the lane is idle the caller runs it (and whatever was queued
  // before it) itself, so a waiting caller needs no pool thread.
  StoreResult run_queued(Job job);
  // Runs queued jobs until the queue is empty or `stop` says so; a rest goes to the blocking pool.
  void drain(const std::function<bool()>& stop);
  void drain_on_pool();

  std::filesystem::path dir_;
  StoreLimits limits_;
  std::mutex lane_mutex_;                   // guards the two below only
  std::deque<std::function<void()>> lane_;  // queued changes, in order
  bool lane_busy_ = false;                  // a thread is running the lane's jobs
  std::mutex files_mutex_;  // guards the map only, never held across file I/O
  std::unordered_map<std::string, std::shared_ptr<File>> files_;

  friend std::optional<json> store_get(AppStore& store, std::string_view key);
  friend void store_set(AppStore& store, std::string_view key, json value, StoreDone done);
  friend void store_delete(AppStore& store, std::string_view key, StoreDone done);
  friend void delete_profile_store(AppStore& store, std::string_view profile_id, StoreDone done);
  friend StoreResult store_set(AppStore& store, std::string_view key, json value);
  friend StoreResult store_delete(AppStore& store, std::string_view key);
  friend StoreResult delete_profile_store(AppStore& store, std::string_view profile_id);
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

// Each change comes in three forms: queued with a completion, awaited by a runtime task, and waited
// for by the calling thread, which may run the lane itself meanwhile (so not for the main thread or
// the runtime's threads). A store that no shared_ptr owns must outlive its queued changes.
//
// Stores the value and writes its file; the operating system's error text when the write fails, or
// the store's own text when the value or the file would pass the store's limits. Nothing changes then.
void store_set(AppStore& store, std::string_view key, json value, StoreDone done);
runtime::awaitable<StoreResult> store_set_async(AppStore& store, std::string key, json value);
StoreResult store_set(AppStore& store, std::string_view key, json value);
// Removes the key and writes its file in every case.
void store_delete(AppStore& store, std::string_view key, StoreDone done);
StoreResult store_delete(AppStore& store, std::string_view key);
// Forgets the profile's cached values and deletes its file with the ".bak" and ".tmp" beside it, in
// turn with the changes queued before it. `kInvalidProfileIdText` for an id that is not a profile id
// (nothing is touched then); the operating system's error text when a file that exists cannot be
// removed.
void delete_profile_store(AppStore& store, std::string_view profile_id, StoreDone done);
runtime::awaitable<StoreResult> delete_profile_store_async(AppStore& store, std::string profile_id);
StoreResult delete_profile_store(AppStore& store, std::string_view profile_id);
// The "game" of the active profile in the stored profile list (the first profile when none is active).
std::optional<std::string> active_profile_game(AppStore& store);

}  // namespace brimo
