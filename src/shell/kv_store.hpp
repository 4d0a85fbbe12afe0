#pragma once
// The key-value store component: one JSON object per file, written atomically at each change, behind
// the page's "plugin:store|…" calls. What it writes it can always read back: a value beyond the bounds
// below is refused, and so is a change that would make the file larger than the reader takes.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace brimo::shell {

// Far above what the page keeps in a store; bounded so one value cannot lock the whole file.
inline constexpr std::size_t kMaxKvFileBytes = 16u << 20;  // the file as written, indentation included
inline constexpr std::size_t kMaxKvValueBytes = 4u << 20;  // one value, compact
inline constexpr std::size_t kMaxKvDepth = 64;             // the file's object is level 1

class KvStore {
 public:
  // Opens the file; a missing file is an empty store, an unreadable or broken one an error (nothing is
  // overwritten until the caller changes the store). Only a regular file of one name is read: never
  // a link, so a store cannot be made to show another file.
  static std::expected<std::shared_ptr<KvStore>, std::string> open(std::filesystem::path file);

  const std::filesystem::path& path() const { return path_; }
  std::optional<json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  json entries() const;  // the whole object
  std::size_t length() const;
  // Each change is written at once; a refused one leaves memory and file as they were.
  std::expected<void, std::string> set(const std::string& key, json value);
  std::expected<bool, std::string> erase(const std::string& key);
  std::expected<void, std::string> clear();
  std::expected<void, std::string> save() const;
  std::expected<void, std::string> reload();

 private:
  explicit KvStore(std::filesystem::path p) : path_(std::move(p)) {}
  std::expected<void, std::string> save_locked() const;
  std::filesystem::path path_;
  mutable std::mutex m_;
  json data_ = json::object();
};

// One instance per file for the whole process.
class KvStoreRegistry {
 public:
  // `name` is a plain file name inside `dir`.
  std::expected<std::shared_ptr<KvStore>, std::string> open(const std::filesystem::path& dir, const std::string& name);

 private:
  std::mutex m_;
  std::vector<std::shared_ptr<KvStore>> stores_;
};

KvStoreRegistry& kv_stores();

}  // namespace brimo::shell
