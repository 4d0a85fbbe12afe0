/*
 * Keeps one JSON file per installed integration under the app's data folder, and an in-memory set
 * of the ids being worked on. Reads and writes of a record get their path from one function, which
 * refuses an id that isn't a plain file name before any folder is made. Writing and parsing are a
 * pair: the text is built by hand in a fixed key order, and the parser accepts those keys in
 * whatever order they come. The set of busy ids is separate from the files, guarded by a mutex,
 * and lasts only as long as the process.
 */
#include "integrations/records.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/fs.hpp"
#include "core/strict_json.hpp"
#include "core/ui_message.hpp"

namespace brimo::mods {

namespace {

// Must be held for every access to the set returned by jobs().
std::mutex g_jobs_mutex;
std::set<std::string>& jobs() {
  // Allocated once and never freed, so a token destroyed late in program shutdown still finds a
  // live set.
  static auto* s = new std::set<std::string>();
  return *s;
}

// A folder that already exists is not an error, so callers can use this on every access.
std::expected<std::filesystem::path, std::string> made(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

void append_list(std::string& out, const std::vector<std::string>& items) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With the `replace` handler invalid UTF-8 becomes the replacement character; the default
    // handler would throw. Such a string does not read back byte for byte.
    out += "    " + json(items[i]).dump(-1, ' ', false, json::error_handler_t::replace);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  out += "  ]";
}

}  // namespace

bool is_plain_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // Taking unsigned char keeps UTF-8 bytes of 0x80 and above from comparing as negative, and so
  // below 0x20, where char is signed. "été" passes, while "a/b" and "a\b" do not.
  return std::none_of(id.begin(), id.end(), [](unsigned char c) {
    return c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f;
  });
}

std::string invalid_id_error(std::string_view id) {
  return ui_message_text("rust.integrations.notFound", "Integration not found: {id}.",
                         json{{"id", std::string(id)}});
}

std::expected<std::filesystem::path, std::string> installed_records_dir(const shell::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  return made(*data / "integrations" / "installed");
}

std::expected<std::filesystem::path, std::string> install_record_path(const shell::AppHandle& app,
                                                                      std::string_view id) {
  // Has to come before the join: with std::filesystem an absolute right-hand side replaces the
  // left one, and ".." would climb out of the records folder.
  if (!is_plain_id(id)) return std::unexpected("the integration id is not a plain file name");
  auto dir = installed_records_dir(app);
  if (!dir) return std::unexpected(dir.error());
  return *dir / (std::string(id) + ".json");
}

std::expected<std::filesystem::path, std::string> servers_dir(const shell::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  return made(*data / "servers");
}

// Only computes the path; unlike the records and servers folders, this one isn't created here, so
// it may not exist yet.
std::expected<std::filesystem::path, std::string> backups_dir(const shell::AppHandle& app,
                                                              std::string_view id) {
  if (!is_plain_id(id)) return std::unexpected("the integration id is not a plain file name");
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "integrations" / "backups" / std::string(id);
}

// Key names and value types must stay in step with parse_install_record, which rejects a record
// when a known key has the wrong type.
std::string record_text(const InstallRecord& r) {
  auto s = [](const std::string& v) { return json(v).dump(-1, ' ', false, json::error_handler_t::replace); };
  std::string out = "{\n";
  out += "  \"version\": " + s(r.version) + ",\n";
  out += "  \"kind\": " + s(r.kind) + ",\n";
  out += "  \"dir\": " + s(r.dir) + ",\n";
  out += "  \"files\": ";
  append_list(out, r.files);
  out += ",\n  \"process_names\": ";
  append_list(out, r.process_names);
  out += "\n}";
  return out;
}

// All or nothing: one non-string entry in a list discards the whole record. Unknown keys are
// ignored, "kind" and "dir" are required, and the rest may be absent, in which case the version
// stays "0.0.0" and the lists stay empty.
std::optional<InstallRecord> parse_install_record(std::string_view text) {
  auto doc = strict_json::parse(text, strict_json::Options{.max_depth = 8});
  if (!doc || !doc->is_object()) return std::nullopt;
  InstallRecord r;
  auto str_list = [](const ordered_json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
      if (!e.is_string()) return false;
      out.push_back(e.get<std::string>());
    }
    return true;
  };
  // Track presence rather than content, so an empty "dir" string still counts as given.
  bool kind = false, dir = false;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const auto& k = it.key();
    const auto& v = it.value();
    if (k == "version") {
      if (!v.is_string()) return std::nullopt;
      r.version = v.get<std::string>();
    } else if (k == "kind") {
      if (!v.is_string()) return std::nullopt;
      r.kind = v.get<std::string>();
      kind = true;
    } else if (k == "dir") {
      if (!v.is_string()) return std::nullopt;
      r.dir = v.get<std::string>();
      dir = true;
    } else if (k == "files") {
      if (!str_list(v, r.files)) return std::nullopt;
    } else if (k == "process_names") {
      if (!str_list(v, r.process_names)) return std::nullopt;
    }
  }
  if (!kind || !dir) return std::nullopt;
  return r;
}

// A bad id, an unreadable file and a malformed record all give nullopt; callers can't tell them
// apart.
std::optional<InstallRecord> read_install_record(const shell::AppHandle& app, std::string_view id) {
  auto path = install_record_path(app, id);
  if (!path) return std::nullopt;
  auto text = fs::read_file(*path, 16u << 20);
  if (!text) return std::nullopt;
  return parse_install_record(*text);
}

std::expected<void, std::string> write_install_record(const shell::AppHandle& app, std::string_view id,
                                                      const InstallRecord& record) {
  auto path = install_record_path(app, id);
  if (!path) return std::unexpected(path.error());
  return fs::write_atomic(*path, record_text(record));
}

// Removing a record that doesn't exist is harmless, and a failed removal isn't reported.
void delete_install_record(const shell::AppHandle& app, std::string_view id) {
  auto path = install_record_path(app, id);
  if (!path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

std::expected<std::vector<InstalledIntegration>, std::string> list_installed(const shell::AppHandle& app) {
  auto dir = installed_records_dir(app);
  if (!dir) return std::unexpected(dir.error());
  std::vector<InstalledIntegration> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // ".json" is 5 characters: "abc.json" gives the id "abc", and a file named just ".json" is
    // skipped because its id would be empty.
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    const auto id = name.substr(0, name.size() - 5);
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    // Files that don't parse as a record are left out of the list instead of failing it.
    if (auto r = read_install_record(app, id)) out.push_back({id, r->version});
  }
  // Directory iteration has no defined order, so sorting by id keeps the result stable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

// Takes the mutex itself, so a token must not be destroyed by a thread that already holds it.
JobToken::~JobToken() {
  std::lock_guard l(g_jobs_mutex);
  jobs().erase(id_);
}

std::expected<std::unique_ptr<JobToken>, std::string> begin_integration_job(std::string_view id) {
  std::lock_guard l(g_jobs_mutex);
  // The insert is both test and claim under one lock, so of two simultaneous calls with the same
  // id only one gets a token. The id becomes free again when that token is destroyed, so the
  // caller must keep it for the whole job.
  if (!jobs().insert(std::string(id)).second)
    return std::unexpected(
        ui_message_text("rust.integrations.alreadyInstalling",
                        "This integration is already being installed. Wait for it to finish."));
  return std::make_unique<JobToken>(std::string(id));
}

// Returns a copy in id order, which may be out of date as soon as the lock is released.
std::vector<std::string> integrations_in_progress() {
  std::lock_guard l(g_jobs_mutex);
  return {jobs().begin(), jobs().end()};
}

}  // namespace brimo::mods
