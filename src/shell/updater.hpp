#pragma once
// The update component behind "plugin:updater|…": asks the update endpoint whether a newer version
// exists, downloads its package with progress, checks the package's minisign signature against the
// configured key and replaces the app's own executable with it, then hands over to a restart.
//
// The endpoint answers 204 (nothing newer) or a JSON object {"version", "notes", "pub_date", "url",
// "signature"}, or the same with {"platforms": {"linux-x86_64": {"url", "signature"}}} in place of
// "url" and "signature". The package is the new executable itself; the signature is the Base64 of a
// minisign signature file. With no key configured nothing is ever downloaded or installed.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace brimo::shell {

class ComponentRegistry;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with "{{target}}", "{{arch}}", "{{current_version}}"
  std::string pubkey;                  // Base64 of a minisign public key file; empty: updates are off
  std::string target = "linux";
  std::string arch;                    // the processor architecture ("x86_64", "aarch64", …)
  std::string current_version;
  std::filesystem::path executable;    // the file an install replaces
  std::filesystem::path work_dir;      // where downloaded packages wait for their install (made 0700)
  std::uint64_t max_package_bytes = 512ull << 20;
  std::uint64_t max_answer_bytes = 64u << 10;
  // For tests only: trust anchors and connection mapping of the requests (see http::HttpRequest).
  std::string ca_file;
  std::vector<std::string> connect_to;
};

struct UpdaterHooks {
  // Why the executable may not be replaced by the app (a package manager owns it), or nothing.
  std::function<std::optional<std::string>(const std::filesystem::path&)> managed_reason;
  // Ends this process and starts the installed executable in its place.
  std::function<void(const std::filesystem::path&)> restart;
};

struct UpdateInfo {
  std::int64_t rid = 0;
  std::string current_version;
  std::string version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;
  ordered_json raw;
  // The page's view: {rid, currentVersion, version, date, body, rawJson}.
  ordered_json to_json() const;
};

// "1.2.3", "v1.2.3", "1.2.3-beta.1": true when `a` is a later version than `b`; nothing when either
// does not read as a version.
std::optional<bool> version_newer(std::string_view a, std::string_view b);

// Reads the endpoint's answer (status 200 body); nothing when it offers no package for this build.
std::expected<UpdateInfo, std::string> read_update_answer(std::string_view body, std::string_view platform_key);

using UpdateEvent = std::function<void(std::string_view event, const ordered_json& data)>;

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(UpdaterSettings settings, UpdaterHooks hooks, std::shared_ptr<http::Client> client)
      : settings_(std::move(settings)), hooks_(std::move(hooks)), client_(std::move(client)) {}

  const UpdaterSettings& settings() const { return settings_; }

  // An update newer than the running version, or nothing.
  runtime::awaitable<std::expected<std::optional<UpdateInfo>, std::string>> check();
  // Downloads the package of a checked update, with "Started" {contentLength}, "Progress"
  // {chunkLength} and "Finished" {}, and verifies its signature. The package then waits for install.
  runtime::awaitable<std::expected<void, std::string>> download(std::int64_t rid, UpdateEvent on_event);
  // Replaces the executable with the downloaded, verified package; answers the installed path.
  runtime::awaitable<std::expected<std::filesystem::path, std::string>> install(std::int64_t rid);
  // Both in a row.
  runtime::awaitable<std::expected<std::filesystem::path, std::string>> download_and_install(std::int64_t rid,
                                                                                          UpdateEvent on_event);
  // Hands over to the installed program (the restart hook): this process ends.
  void restart(const std::filesystem::path& installed);

  // The blocking part of install (file copy, checks, rename), for the blocking pool; answers the
  // installed path.
  std::expected<std::filesystem::path, std::string> install_now(std::int64_t rid);

 private:
  struct Pending {
    UpdateInfo info;
    std::optional<std::filesystem::path> package;  // downloaded and verified
  };
  std::optional<Pending> pending(std::int64_t rid);
  std::string endpoint_url(const std::string& endpoint) const;
  void keep_latest_checks();

  UpdaterSettings settings_;
  UpdaterHooks hooks_;
  std::shared_ptr<http::Client> client_;
  std::mutex m_;
  std::map<std::int64_t, Pending> pending_;
  std::int64_t next_rid_ = 1;
  std::atomic<bool> busy_{false};  // one download or install at a time
};

// The page's "plugin:updater|check", "download", "install" and "download_and_install". Progress goes
// to the calling window as "updater-progress" {rid, event, data}.
void register_updater_component(ComponentRegistry& r, std::shared_ptr<Updater> updater);

}  // namespace brimo::shell
