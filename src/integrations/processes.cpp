/*
 * Builds a fresh picture of the user's processes from /proc on each call and matches their names
 * against a list. The snapshot gives each process up to two names, one from its exe link and one
 * from a Windows-style first argument, and drops this app's own process tree. The lookup and the
 * closing both go through that one filter, so neither can pick this app or its descendants.
 * Nothing is cached between calls, so a result describes only the moment of its scan.
 */
#include "integrations/processes.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/ui_message.hpp"

namespace brimo::mods {

namespace {

// Folds only A-Z, independent of the locale; bytes outside ASCII must be identical.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads up to a fixed maximum instead of asking for the size, because /proc files report a size of
// 0. A file that can't be opened gives an empty string, and longer content is cut at `max`.
std::string read_small(const std::string& path, std::size_t max = 64 * 1024) {
  std::ifstream in(path, std::ios::binary);
  std::string s(max, '\0');
  in.read(s.data(), static_cast<std::streamsize>(max));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

// The parent pid from /proc/<pid>/stat (the field after the command name in parentheses).
pid_t parent_of(pid_t pid) {
  auto stat = read_small("/proc/" + std::to_string(pid) + "/stat", 4096);
  // The last ')' is searched because the command name may contain one itself. In "42 (a) b) S 7
  // ..." it is followed by a space, the state letter and a space, so the parent pid starts 4
  // characters on and atol stops after the 7.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  return static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
}

// A Windows path at the start of a Wine process's command line: its file name and, on the Z: drive
// (the Unix root), the Unix path.
void add_windows_name(const std::string& argv0, ProcessInfo& info) {
  // Needs a drive letter, a colon and a backslash, so ordinary Unix commands add no name.
  // "Z:\games\a.exe" gives the name "a.exe" and the path "/games/a.exe"; on another drive the path
  // stays unset.
  if (argv0.size() < 3 || argv0[1] != ':' || argv0[2] != '\\') return;
  auto slash = argv0.find_last_of('\\');
  std::optional<std::string> unix_path;
  if (argv0[0] == 'Z' || argv0[0] == 'z') {
    unix_path = argv0.substr(2);
    for (auto& c : *unix_path)
      if (c == '\\') c = '/';
  }
  info.names.push_back({argv0.substr(slash + 1), unix_path});
}

std::vector<ProcessInfo> snapshot() {
  std::vector<ProcessInfo> out;
  std::map<pid_t, pid_t> parents;
  const uid_t me = ::getuid();
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries of /proc that aren't wholly numeric, such as "self" or "meminfo".
    if (!end || *end || pid <= 0) continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(base + "/exe", ec);
    if (!ec) {
      std::string p = exe.string();
      // Linux appends " (deleted)", 10 characters, to the link target once the executable file has
      // been removed or replaced.
      if (p.ends_with(" (deleted)")) p.resize(p.size() - 10);
      info.names.push_back({std::filesystem::path(p).filename().string(), p});
    }
    auto cmdline = read_small(base + "/cmdline", 8192);
    auto argv0 = cmdline.substr(0, cmdline.find('\0'));
    add_windows_name(argv0, info);
    // Recorded even for a process without names, so that the ancestor walk below can pass through
    // it.
    parents[info.pid] = parent_of(info.pid);
    if (!info.names.empty()) out.push_back(std::move(info));
  }
  ::closedir(d);
  // Never this app or anything it started.
  const pid_t self = ::getpid();
  // Climbs from each process towards pid 1 and drops it if this app is met on the way. Parents
  // outside the map, such as other users' processes, are read directly. The limit of 64 steps ends
  // the walk even if pids reused during the scan form a loop.
  std::erase_if(out, [&](const ProcessInfo& p) {
    pid_t cur = p.pid;
    for (int i = 0; i < 64 && cur > 1; ++i) {
      if (cur == self) return true;
      auto it = parents.find(cur);
      cur = it == parents.end() ? parent_of(cur) : it->second;
    }
    return false;
  });
  return out;
}

}  // namespace

bool process_name_matches(std::string_view name, const std::vector<std::string>& names) {
  std::string_view stem = name;
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  for (const auto& n : names)
    if (ascii_iequals(stem, n) || ascii_iequals(name, n)) return true;
  return false;
}

std::vector<ProcessInfo> matching_processes(const std::vector<std::string>& names) {
  std::vector<ProcessInfo> out;
  if (names.empty()) return out;
  for (auto& p : snapshot()) {
    bool match = false;
    for (const auto& n : p.names) match = match || process_name_matches(n.name, names);
    if (match) out.push_back(std::move(p));
  }
  return out;
}

// Returns the first matching name that has a path; matching names without one are passed over.
std::optional<RunningGame> find_running_game(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  for (const auto& p : matching_processes(names)) {
    for (const auto& n : p.names) {
      if (!n.path || !process_name_matches(n.name, names)) continue;
      std::filesystem::path path(*n.path);
      return RunningGame{*n.path, path.has_parent_path() ? path.parent_path().string() : ""};
    }
  }
  return std::nullopt;
}

// Each round takes a new snapshot, so processes started since the last kill are caught too, and
// the loop ends early once none match. SIGKILL can't be handled, so the game gets no chance to
// save. An empty name list matches nothing and therefore kills nothing.
std::expected<void, std::string> close_game_processes(const std::vector<std::string>& names,
                                                      std::chrono::milliseconds wait) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto found = matching_processes(names);
    if (found.empty()) break;
    std::set<pid_t> ended;
    for (const auto& p : found)
      if (ended.insert(p.pid).second) ::kill(p.pid, SIGKILL);
    std::this_thread::sleep_for(wait);
  }
  if (find_running_game(names))
    return std::unexpected(encode_ui_message(new_ui_message(
        "rust.integrations.closeGameFailed", "Could not close the game. Close it manually and try again.")));
  return {};
}

}  // namespace brimo::mods
