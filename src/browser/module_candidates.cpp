/*
 * Reduces a list of loaded module paths to a short list of candidates by dropping system and
 * browser files. The paths can come from the text of a process's memory map, and a profile built
 * from the executable's path and the preload list holds the rules. The candidate list is then
 * filtered, sorted, stripped of duplicates and capped, in that order. Prefix tests run on
 * lowercased paths, so the prefixes in a profile must already be lowercase. The functions share no
 * state.
 */
#include "browser/module_candidates.hpp"

#include <algorithm>
#include <unordered_set>

namespace brimo::browser {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The length of a path's prefix: verbatim "\\?\" (with "UNC\server\share" or a drive), a UNC
// "\\server\share", a device "\\.\name", or a drive "C:".
std::size_t prefix_length(std::string_view p) {
  // Moves past the given number of components and the separators between them, but stops before
  // the separator after the last one. For "\\server\share\x.dll" it starts at 2, passes "server"
  // to 8 and "share" to 14, and returns 14.
  auto skip_parts = [&](std::size_t at, int parts) {
    for (int i = 0; i < parts && at < p.size(); ++i) {
      while (at < p.size() && !is_sep(p[at])) ++at;
      if (i + 1 < parts && at < p.size()) ++at;
    }
    return at;
  };
  // The verbatim and device forms also begin with two separators, so they must be tested before
  // the general UNC case.
  if (p.starts_with("\\\\?\\")) {
    std::string_view rest = p.substr(4);
    if (rest.size() >= 4 && equal_ignore_ascii_case(rest.substr(0, 4), "UNC\\")) return skip_parts(8, 2);
    if (rest.size() >= 2 && rest[1] == ':') return 6;
    return skip_parts(4, 1);
  }
  if (p.starts_with("\\\\.\\")) return skip_parts(4, 1);
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return skip_parts(2, 2);
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return 2;
  return 0;
}

// An entry containing "/" must equal the whole path; one without it may also match just the last
// component, so "libfoo.so" keeps "/opt/x/libfoo.so". Both comparisons respect case, unlike the
// exclusion tests.
bool keep_always(std::string_view path, const ModuleProfile& profile) {
  for (const auto& k : profile.always_kept) {
    if (k == path) return true;
    if (k.find('/') == std::string::npos) {
      auto name = last_component(path);
      if (name && *name == k) return true;
    }
  }
  return false;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is a view into `path`, and callers subtract the data pointers to find where the
// parent folder ends. "/a/b/." gives "b"; "C:\" gives none because nothing follows the prefix.
std::optional<std::string_view> last_component(std::string_view path) {
  std::string_view rest = path.substr(prefix_length(path));
  // Walk the components from the end; "." ones stand for nothing, ".." ends the search with none.
  while (true) {
    while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    auto at = std::find_if(rest.rbegin(), rest.rend(), is_sep);
    // The distance from the separator found to the reverse end is the index just after it, or 0
    // when there is none, so the name starts there.
    std::string_view name = rest.substr(static_cast<std::size_t>(rest.rend() - at));
    if (name == "..") return std::nullopt;
    if (name != ".") return name;
    rest.remove_suffix(name.size());
  }
}

std::vector<std::string> filter_module_candidates(std::vector<std::string> paths,
                                                  const ModuleProfile& profile) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    bool keep = true;
    // A path the profile always keeps skips all three exclusions, even under a system prefix.
    if (!keep_always(path, profile)) {
      std::string lower = ascii_lower(path);
      for (const auto& prefix : profile.system_prefixes)
        if (lower.starts_with(prefix)) keep = false;
      auto name = last_component(path);
      if (keep && equal_ignore_ascii_case(name ? *name : std::string_view(path), profile.browser_exe_name))
        keep = false;
      if (keep && profile.browser_prefix && lower.starts_with(*profile.browser_prefix)) keep = false;
    }
    if (keep) {
      // Kept paths move down in place, which preserves their order; the test avoids moving a
      // string onto itself.
      if (kept != i) paths[kept] = std::move(paths[i]);
      ++kept;
    }
  }
  paths.resize(kept);
  return paths;
}

std::vector<std::string> filter_module_candidates(std::vector<std::string> paths,
                                                  std::string_view windows_prefix,
                                                  const std::optional<std::string>& browser_prefix) {
  ModuleProfile p{{std::string(windows_prefix)}, browser_prefix, "msedgewebview2.exe", {}};
  return filter_module_candidates(std::move(paths), p);
}

// Compares each path only with the last one kept, so equal paths must already be adjacent. The
// first spelling survives. The early return also matters for an empty list, which the final resize
// would otherwise grow to one element.
void dedup_module_candidates(std::vector<std::string>& paths) {
  if (paths.size() < 2) return;
  std::size_t last = 0;
  for (std::size_t i = 1; i < paths.size(); ++i) {
    if (equal_ignore_ascii_case(paths[i], paths[last])) continue;
    ++last;
    if (last != i) paths[last] = std::move(paths[i]);
  }
  paths.resize(last + 1);
}

std::string windows_folder_prefix(const char* windir) {
  return ascii_lower(windir && *windir ? std::string_view(windir) : std::string_view("C:\\Windows"));
}

std::optional<std::string> browser_folder_prefix(const std::vector<std::string>& paths,
                                                 std::string_view exe_name) {
  for (const auto& p : paths) {
    auto name = last_component(p);
    if (!equal_ignore_ascii_case(name ? *name : std::string_view(p), exe_name)) continue;
    if (!name) return std::nullopt;
    // The parent: the text before the last component, its trailing separators removed.
    std::string_view parent(p.data(), static_cast<std::size_t>(name->data() - p.data()));
    // One separator after the prefix is spared so that a root stays a root: "C:\x.exe" gives
    // "c:\", while "C:\app\x.exe" gives "c:\app".
    std::size_t root = prefix_length(p);
    while (parent.size() > root + 1 && is_sep(parent.back())) parent.remove_suffix(1);
    if (parent.empty()) return std::nullopt;
    return ascii_lower(parent);
  }
  return std::nullopt;
}

std::vector<std::string> candidate_list(std::vector<std::string> paths, const ModuleProfile& profile) {
  paths = filter_module_candidates(std::move(paths), profile);
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(paths.size());
  // The move is only a cast until the pair is built, so the lowercase key is still made from the
  // intact path.
  for (auto& p : paths) keyed.emplace_back(ascii_lower(p), std::move(p));
  // Stability keeps paths that differ only in case in their input order, which decides the
  // spelling that deduplication retains.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  paths.clear();
  for (auto& [k, p] : keyed) paths.push_back(std::move(p));
  dedup_module_candidates(paths);
  // Capped after deduplication, so repeats take no place; what remains is the front of the sorted
  // order.
  if (paths.size() > kMaxCandidates) paths.resize(kMaxCandidates);
  return paths;
}

std::vector<std::string> mapped_executable_paths(std::string_view maps) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;  // views into `maps`, which outlives the set
  while (!maps.empty()) {
    auto nl = maps.find('\n');
    std::string_view line = maps.substr(0, nl);
    maps = nl == std::string_view::npos ? std::string_view() : maps.substr(nl + 1);
    // address perms offset dev inode pathname
    std::size_t at = 0;
    std::string_view fields[5];
    for (auto& f : fields) {
      while (at < line.size() && line[at] == ' ') ++at;
      std::size_t end = line.find(' ', at);
      if (end == std::string_view::npos) end = line.size();
      f = line.substr(at, end - at);
      at = end;
    }
    // The third permission character marks an executable mapping, as in "r-xp". A short or empty
    // line leaves this field empty and is skipped by the size test.
    if (fields[1].size() < 3 || fields[1][2] != 'x') continue;
    while (at < line.size() && line[at] == ' ') ++at;
    // The rest of the line is taken whole, so a path with spaces survives.
    std::string_view path = line.substr(at);
    if (!path.starts_with('/') || fields[4] == "0") continue;  // anonymous or pseudo mappings
    if (path.starts_with("/memfd:") || path.starts_with("/dev/") || path.starts_with("/SYSV")) continue;
    // The suffix is ten characters long. Removing it before the insert makes a deleted file and a
    // current one at the same path count once.
    if (path.ends_with(" (deleted)")) path.remove_suffix(10);
    if (seen.insert(path).second) out.emplace_back(path);
  }
  return out;
}

ModuleProfile linux_profile(std::string_view exe_path, std::string_view ld_preload) {
  ModuleProfile p;
  p.system_prefixes = {"/usr/lib/",   "/usr/lib32/", "/usr/lib64/", "/usr/libx32/", "/usr/libexec/",
                       "/usr/share/", "/usr/bin/",   "/usr/sbin/",  "/lib/",        "/lib32/",
                       "/lib64/",     "/libx32/",    "/bin/",       "/sbin/"};
  auto name = last_component(exe_path);
  p.browser_exe_name = name ? std::string(*name) : std::string("WebKitWebProcess");
  if (name) {
    std::string_view parent = exe_path.substr(0, static_cast<std::size_t>(name->data() - exe_path.data()));
    // For an executable directly under "/", the parent would be "/" and as a prefix would exclude
    // every absolute path, so no prefix is set.
    if (parent.size() > 1) p.browser_prefix = ascii_lower(parent);  // with its trailing "/"
  }
  std::size_t at = 0;
  while (at < ld_preload.size()) {
    // Entries are split at spaces and colons and empty pieces are dropped: "liba.so:/opt/b.so"
    // adds a bare name and a full path, the two forms the keep rule distinguishes.
    std::size_t end = ld_preload.find_first_of(" :", at);
    if (end == std::string_view::npos) end = ld_preload.size();
    if (end > at) p.always_kept.emplace_back(ld_preload.substr(at, end - at));
    at = end + 1;
  }
  return p;
}

}  // namespace brimo::browser
