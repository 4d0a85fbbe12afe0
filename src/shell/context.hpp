#pragma once
// The application context: identity, the window list, the page's policy, the updater settings, the
// package information, the resolved command authority and the embedded assets. Built once per process
// on a thread of its own, then read-only.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "shell/app.hpp"
#include "shell/asset_server.hpp"
#include "shell/permissions.hpp"

namespace brimo::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Brimo Live";
  int width = 1000;
  int height = 700;
  int min_width = 820;
  int min_height = 560;
  bool center = true;
  bool visible = false;
  bool resizable = true;
  bool decorations = true;
};

struct PackageInfo {
  std::string name = "Brimo Showboard";
  int major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description = "Links a streamer's live broadcast to the streamer's computer";
};

struct AppConfig {
  AppInfo info;
  std::vector<WindowConfig> windows;
  std::string policy;      // the configured content security policy
  ordered_json components;  // {"updater": {...}}
};

// The embedded front end handed to the context thread.
struct AssetDescription {
  const EmbeddedAssetTable* table = nullptr;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const Authority* authority = nullptr;
  std::shared_ptr<const AssetServer> assets;
};

// The app's own origin; page calls are "local" only from pages under it.
inline constexpr std::string_view kAppOrigin = "brimo://localhost";
inline constexpr std::string_view kAppScheme = "brimo";

// Builds the context; throws on a built-in value that does not parse (the context thread then ends
// abnormally).
AppContext build_app_context(AssetDescription assets);
// The body of the context thread.
AppContext run_app_context_thread(AssetDescription assets);

// Runs `run_app_context_thread` on a named thread with an 8 MiB stack and waits for it. The error is
// the one line start-up writes before it exits with code 101.
std::expected<AppContext, std::string> build_context_on_thread(AssetDescription assets);

// Test hook (test-hook builds only, core/test_hooks.hpp): when set to "1", building the context fails.
inline constexpr const char* kForceContextFailureEnv = "BRIMO_TEST_FORCE_CONTEXT_FAILURE";

}  // namespace brimo::shell
