/*
 * Creates the store's folders under a data folder and returns a shared AppStore rooted there.
 */
#include "core/app_store.hpp"

namespace brimo {

std::shared_ptr<AppStore> new_app_store(const std::filesystem::path& data_dir) {
  std::error_code ec;
  // One call also creates missing parents, "store" included.
  std::filesystem::create_directories(data_dir / "store" / "profiles", ec);  // a failure is ignored
  return std::make_shared<AppStore>(data_dir / "store");
}

bool migrate_legacy_store(AppStore&, const std::filesystem::path&) { return false; }

}  // namespace brimo
