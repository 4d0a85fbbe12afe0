#pragma once
// The shell's own components behind "plugin:…" page calls: events, window, app, the key-value store,
// window geometry (the updater has a file of its own).
#include <map>
#include <memory>
#include <mutex>

#include "shell/bridge.hpp"
#include "shell/kv_store.hpp"
#include "shell/window_state.hpp"

namespace brimo::shell {

// Saves and restores window geometry in ".window-state.json" of the data directory.
class WindowStateComponent {
 public:
  explicit WindowStateComponent(AppHandle& app) : app_(app) {}
  // Applies the saved record (if any), then shows and focuses the window. Answers whether a record existed.
  bool restore(WebViewWindow& window, int min_width, int min_height);
  // Writes the window's current geometry into its record.
  void save(WebViewWindow& window);
  void save_all();

 private:
  std::optional<std::filesystem::path> file() const;
  AppHandle& app_;
  std::mutex m_;
};

// The page's stores live in a folder of their own inside the data directory, so no name the page gives
// reaches a file of the app's (the session file, the window state, the application store, caches).
inline constexpr const char* kPageStoreFolder = "page-store";

// The store component's open files, by resource id. A name is a plain file name in the page's folder.
class StoreComponent {
 public:
  explicit StoreComponent(AppHandle& app) : app_(app) {}
  std::expected<std::int64_t, std::string> load(const std::string& name);
  std::optional<std::int64_t> rid_of(const std::string& name);
  std::expected<std::shared_ptr<KvStore>, std::string> find(const json& args);

 private:
  // The page's folder, made when missing; refused when something else (a link) stands in its place.
  std::expected<std::filesystem::path, std::string> folder() const;
  AppHandle& app_;
  std::mutex m_;
  std::map<std::int64_t, std::shared_ptr<KvStore>> by_rid_;
  std::int64_t next_ = 1;
};

void register_event_component(ComponentRegistry& r);
void register_window_component(ComponentRegistry& r);
void register_app_component(ComponentRegistry& r);
void register_store_component(ComponentRegistry& r, std::shared_ptr<StoreComponent> store);
void register_window_state_component(ComponentRegistry& r, std::shared_ptr<WindowStateComponent> ws);

}  // namespace brimo::shell
