#pragma once
// Install records ("integrations/installed/<id>.json"), the servers folder, and the set of ids whose
// install or uninstall runs now.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "shell/app.hpp"

namespace brimo::mods {

struct InstallRecord {
  std::string version = "0.0.0";
  std::string kind;
  std::string dir;
  std::vector<std::string> files;
  std::vector<std::string> process_names;
  bool operator==(const InstallRecord&) const = default;
};

// Not empty, not "." or "..", no "/", "\", ":" or control character: every id that names a file or
// folder passes this before anything touches the disk.
bool is_plain_id(std::string_view id);
// The ui-message text for an id that is not plain ("rust.integrations.notFound" with the id).
std::string invalid_id_error(std::string_view id);

std::expected<std::filesystem::path, std::string> installed_records_dir(const shell::AppHandle& app);
std::expected<std::filesystem::path, std::string> install_record_path(const shell::AppHandle& app,
                                                                      std::string_view id);
std::expected<std::filesystem::path, std::string> servers_dir(const shell::AppHandle& app);
// The folder a mod's replaced game files are kept in until its uninstall.
std::expected<std::filesystem::path, std::string> backups_dir(const shell::AppHandle& app,
                                                              std::string_view id);

std::string record_text(const InstallRecord& record);
std::optional<InstallRecord> parse_install_record(std::string_view text);
std::optional<InstallRecord> read_install_record(const shell::AppHandle& app, std::string_view id);
// Written atomically (temporary file beside it, then rename).
std::expected<void, std::string> write_install_record(const shell::AppHandle& app, std::string_view id,
                                                      const InstallRecord& record);
void delete_install_record(const shell::AppHandle& app, std::string_view id);

struct InstalledIntegration {
  std::string id;
  std::string version;
};
std::expected<std::vector<InstalledIntegration>, std::string> list_installed(const shell::AppHandle& app);

// Holds an id in the in-progress set while it lives.
class JobToken {
 public:
  explicit JobToken(std::string id) : id_(std::move(id)) {}
  ~JobToken();
  JobToken(const JobToken&) = delete;
  JobToken& operator=(const JobToken&) = delete;

 private:
  std::string id_;
};
// A token, or "rust.integrations.alreadyInstalling" when the id is busy.
std::expected<std::unique_ptr<JobToken>, std::string> begin_integration_job(std::string_view id);
std::vector<std::string> integrations_in_progress();

}  // namespace brimo::mods
