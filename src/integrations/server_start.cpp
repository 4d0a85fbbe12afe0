// g++ 12 reports the coroutine frames of Boost.Asio as mismatched allocations (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "integrations/server_start.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/spawn.hpp"
#include "core/ui_message.hpp"
#include "integrations/manifest.hpp"
#include "integrations/placement.hpp"
#include "integrations/records.hpp"
#include "trust/progress.hpp"

namespace brimo::mods {

namespace stdfs = std::filesystem;

namespace {

// The marker file must equal this text byte for byte, newline included, because
// minecraft_eula_accepted compares it untrimmed. Changing it makes every acceptance saved so far
// count as missing.
constexpr std::string_view kMarker = "accepted-by-user\n";
// 1 << 20 is 1,048,576 bytes. read_text allocates that much up front and stops there, so a longer
// file is seen only as its beginning.
constexpr std::size_t kMaxEulaBytes = 1 << 20;

// Only A to Z change, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return "";
  auto b = s.find_last_not_of(ws);
  // b is the index of the last kept character, hence the + 1: for " ab " a is 1 and b is 2, so two
  // characters are taken.
  return std::string(s.substr(a, b - a + 1));
}

// A file that is missing, unreadable or empty gives the same empty string, which the callers treat
// as having no lines.
std::string read_text(const stdfs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string s(kMaxEulaBytes, '\0');
  std::size_t got = 0;
  while (got < s.size()) {
    ssize_t n = ::read(fd, s.data() + got, s.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file. A read error also ends the loop, and what was read before it is
    // kept.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  s.resize(got);
  return s;
}

// Blank lines inside the text are kept, but a final newline adds none: "a\r\nb\n" gives "a" and
// "b", since the last pass starts at index 5, the text's size, and pushes nothing.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string eula_write_failed() {
  return ui_message_text("rust.integrations.minecraftEulaWriteFailed",
                         "The Minecraft EULA acceptance could not be saved.");
}

// Writes in place, never through a link (one may be planted between the check and the write).
std::expected<void, std::string> write_no_follow(const stdfs::path& p, std::string_view bytes) {
  // The mode, reduced by the umask, applies only when the file is created; an existing file keeps
  // its own.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is copied before close, which may overwrite errno.
      std::string e = std::strerror(errno);
      ::close(fd);
      return std::unexpected(e);
    }
    // write may take only part of the bytes, so the next round continues from here.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so success is not claimed before it.
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// Walks depth first, with the starting folder at level 0 and level 4 the last one listed.
// is_directory follows links, so this limit also ends a loop made of linked directories. A folder
// that cannot be opened adds nothing and raises no error.
void collect(const stdfs::path& folder, int level, std::vector<stdfs::path>& out) {
  if (level > 4) return;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_directory(e)) {
      collect(it->path(), level + 1, out);
    } else {
      out.push_back(it->path());
    }
    // The test comes after the push, so the list ends at 200,001 entries at most. Each outer level
    // meets the same test when its child returns, which stops the whole walk.
    if (out.size() > 200'000) return;
  }
}

// Follows links, and one execute bit of owner, group or others is enough; it does not ask whether
// the current user may run the file.
bool is_executable_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

std::string launch_error(const char* code, const char* fallback, const std::string& cause) {
  return ui_error(code, fallback, json::object(), cause);
}

}  // namespace

std::vector<stdfs::path> collect_server_files(const stdfs::path& folder) {
  std::vector<stdfs::path> out;
  collect(folder, 0, out);
  return out;
}

// The order of the searches is the priority, and depth plays no part: with run.sh at the top and
// tools/start.sh below, tools/start.sh wins because its name is tried first. Any .sh file also
// beats server.jar. Between equal matches the first in walk order is taken, and that order is
// whatever the file system gives.
std::optional<stdfs::path> find_start_script(const stdfs::path& folder) {
  const auto files = collect_server_files(folder);
  // Only the file's name is lowered, so the wanted name must already be lower case.
  auto by_name = [&](std::string_view want) -> std::optional<stdfs::path> {
    for (const auto& f : files)
      if (lower_ascii(f.filename().string()) == want) return f;
    return std::nullopt;
  };
  auto by_ext = [&](std::string_view ext) -> std::optional<stdfs::path> {
    for (const auto& f : files)
      if (lower_ascii(f.extension().string()) == ext) return f;
    return std::nullopt;
  };
  // Shell scripts stand where Windows batch files stand.
  for (auto n : {"start.sh", "run.sh", "serverstart.sh", "start-server.sh", "launch.sh"})
    if (auto f = by_name(n)) return f;
  if (auto f = by_ext(".sh")) return f;
  for (auto n : {"server.jar", "paper.jar", "spigot.jar", "forge.jar"})
    if (auto f = by_name(n)) return f;
  if (auto f = by_ext(".jar")) return f;
  // The last resort is a native program such as BedrockServer. The name is tested first, so stat
  // runs only on files that match it.
  for (const auto& f : files)
    if (lower_ascii(f.filename().string()).find("server") != std::string::npos && is_executable_file(f))
      return f;
  return std::nullopt;
}

bool minecraft_eula_accepted(const stdfs::path& folder) {
  const auto lines = split_lines(read_text(folder / "eula.txt"));
  for (const auto& l : lines) {
    // Both files must agree: eula=true alone, perhaps set by hand, is not enough without the
    // marker. The whole trimmed line must match, so "eula = true" does not count until
    // accept_minecraft_eula rewrites it.
    if (lower_ascii(trim(l)) == "eula=true") return read_text(folder / ".brimo-minecraft-eula-v1") == kMarker;
  }
  return false;
}

std::expected<void, std::string> accept_minecraft_eula(const stdfs::path& folder) {
  std::error_code ec;
  // Both names are checked before either is written, so a link in place of the second leaves the
  // first untouched. symlink_status looks at the link itself, and a missing file passes.
  for (const char* name : {"eula.txt", ".brimo-minecraft-eula-v1"})
    if (stdfs::is_symlink(stdfs::symlink_status(folder / name, ec)))
      return std::unexpected(eula_write_failed());
  auto lines = split_lines(read_text(folder / "eula.txt"));
  bool accepted = false;
  for (auto& l : lines) {
    auto first = l.find_first_not_of(" \t\r\f\v");
    if (first != std::string::npos && l[first] == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string::npos) continue;
    // Each line with this key is replaced, so "EULA = false" becomes "eula=true" and no older
    // value remains; other settings and comments stay.
    if (lower_ascii(trim(l.substr(0, eq))) == "eula") {
      l = "eula=true";
      accepted = true;
    }
  }
  // Covers a missing or empty file as well as one without the key.
  if (!accepted) lines.push_back("eula=true");
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  auto fail = [](const std::string& cause) {
    return std::unexpected(ui_error("rust.integrations.minecraftEulaWriteFailed",
                                    "The Minecraft EULA acceptance could not be saved.", json::object(),
                                    cause));
  };
  if (auto w = write_no_follow(folder / "eula.txt", text); !w) return fail(w.error());
  // The marker goes last, so it is not written when eula.txt could not be saved.
  if (auto w = write_no_follow(folder / ".brimo-minecraft-eula-v1", kMarker); !w) return fail(w.error());
  return {};
}

std::expected<void, std::string> open_with_default_handler(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    // GLib hands the error over to the caller, so its text is copied before the error is freed.
    std::string msg = err && err->message ? err->message : "the system refused the address";
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }
  return {};
}

namespace {

// Resolves the folder, settles the EULA, then tries the manifest's program and after it a file
// search. A null JSON value means success, also when the folder was merely opened. The coroutine
// keeps a reference to app across its suspension, so app must outlive it.
runtime::awaitable<std::expected<ordered_json, std::string>> run_server_start(shell::AppHandle& app,
                                                                              std::string id,
                                                                              bool accept_eula) {
  // The id becomes a path component below, so it is checked before anything uses it.
  if (!is_plain_id(id)) co_return std::unexpected(invalid_id_error(id));
  auto record = read_install_record(app, id);
  auto servers = servers_dir(app);
  stdfs::path folder;
  // A recorded directory wins over the default servers folder, whose error matters only when there
  // is no such record.
  if (record && !record->dir.empty()) {
    // Only servers are started: a mod's record names a game folder, never ours to run from.
    if (record->kind != "server")
      co_return std::unexpected(
          ui_message_text("rust.integrations.serverNotInstalled", "The server is not installed."));
    folder = record->dir;
  } else {
    if (!servers) co_return std::unexpected(servers.error());
    folder = *servers / id;
  }
  std::error_code ec;
  // Tested before the EULA step, so no acceptance is written for a server that is not there.
  if (!stdfs::exists(stdfs::symlink_status(folder, ec)))
    co_return std::unexpected(
        ui_message_text("rust.integrations.serverNotInstalled", "The server is not installed."));
  if (id.starts_with("minecraft-") && !minecraft_eula_accepted(folder)) {
    if (!accept_eula)
      co_return std::unexpected(
          ui_message_text("rust.integrations.minecraftEulaRequired",
                          "Read and accept the Minecraft EULA before starting this server."));
    if (auto a = accept_minecraft_eula(folder); !a) co_return std::unexpected(a.error());
  }
  auto manifest = co_await fetch_integrations_manifest();
  // A failed fetch is not an error: game stays null and the search in the folder takes over.
  const Game* game = manifest ? manifest->find(id) : nullptr;
  if (game && game->launch_exe) {
    // Joining an absolute path discards the left side, so folder / "/bin/x" is just /bin/x; that
    // is why the raw value is tested as well. A bad program ends the start here and does not fall
    // back to the search.
    const stdfs::path exe = folder / *game->launch_exe;
    // The manifest names a program inside the server folder; anything else starts nothing.
    if (stdfs::path(*game->launch_exe).is_absolute() || !path_inside(exe, folder) ||
        !stdfs::exists(stdfs::status(exe, ec)))
      co_return std::unexpected(launch_error("rust.integrations.executableNotFound",
                                             "The application executable was not found.", path_text(exe)));
    if (auto s = proc::spawn_detached(exe.string(), {}, folder); !s)
      co_return std::unexpected(
          launch_error("rust.integrations.launchFailed", "Could not open the application.", s.error()));
    trust::emit_integration_progress(app, id, "done",
                                     new_ui_message("rust.integrations.opened", "Opened successfully."), 100);
    co_return ordered_json(nullptr);
  }
  auto script = find_start_script(folder);
  if (!script) {
    // The URI is null for a relative folder. Opening is a best effort, and the message below is
    // sent either way.
    if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
      (void)open_with_default_handler(uri);
      g_free(uri);
    }
    trust::emit_integration_progress(
        app, id, "info",
        new_ui_message(
            "rust.integrations.manualStart",
            "No automatic launcher was found. The server folder was opened so you can start it manually."),
        0);
    co_return ordered_json(nullptr);
  }
  // A nested script runs in its own directory, not the server's top folder, so relative paths in
  // it resolve beside it.
  const stdfs::path cwd = script->has_parent_path() ? script->parent_path() : folder;
  const auto ext = lower_ascii(script->extension().string());
  if (ext == ".jar") {
    if (auto s = proc::spawn_detached("java", {"-jar", script->string()}, cwd); !s)
      co_return std::unexpected(
          launch_error("rust.integrations.javaLaunchFailed",
                       "Could not start the server with Java. Check that Java is installed.", s.error()));
  } else if (ext == ".sh") {
    // Running the server's own start script is the job; the shell is its interpreter.
    if (auto s = proc::spawn_detached("/bin/sh", {script->string()}, cwd); !s)
      co_return std::unexpected(
          launch_error("rust.integrations.serverLaunchFailed", "Could not start the server.", s.error()));
  } else {
    // Only the last-resort match of find_start_script gets here, and its execute bit was checked
    // there. Scripts given to /bin/sh need no such bit.
    if (auto s = proc::spawn_detached(script->string(), {}, cwd); !s)
      co_return std::unexpected(
          launch_error("rust.integrations.serverLaunchFailed", "Could not start the server.", s.error()));
  }
  // Sent as soon as the process is spawned; nothing here waits for the server to be ready.
  trust::emit_integration_progress(app, id, "done",
                                   new_ui_message("rust.integrations.serverStarted", "Server started."), 100);
  co_return ordered_json(nullptr);
}

}  // namespace

runtime::awaitable<std::expected<ordered_json, std::string>> server_start(shell::AppHandle& app,
                                                                          std::string id, bool accept_eula) {
  // Errors arrive from several helpers, so they all pass through ensure_ui_message below, with a
  // general launch failure as the fallback.
  auto r = co_await run_server_start(app, std::move(id), accept_eula);
  if (!r)
    co_return std::unexpected(
        ensure_ui_message(r.error(), "rust.integrations.serverLaunchFailed", "Could not start the server."));
  co_return r;
}

}  // namespace brimo::mods
