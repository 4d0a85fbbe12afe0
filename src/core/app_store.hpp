/*
 * Holds the path of the store's folder, which is set at construction and only read afterwards.
 */
#pragma once
// The application store: "global.json" plus one "profiles/<id>.json" per profile.
#include <filesystem>
#include <memory>

#include "shell/state_registry.hpp"

namespace brimo {

class AppStore {
 public:
  static constexpr shell::StateKey state_key = shell::StateKey::AppStore;
  explicit AppStore(std::filesystem::path store_dir) : dir_(std::move(store_dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Takes the parent folder: for "/d", dir() is "/d/store", which may not exist if creating it
// failed.
std::shared_ptr<AppStore> new_app_store(const std::filesystem::path& data_dir);
bool migrate_legacy_store(AppStore& store, const std::filesystem::path& legacy_file);

}  // namespace brimo
