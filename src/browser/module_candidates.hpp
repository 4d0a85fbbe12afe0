#pragma once
// Which libraries loaded into the browser's web process are foreign (overlays, hooks, injectors):
// the filter that drops the system's and the browser's own modules, the ASCII-case de-duplication
// and the whole listing (sort, de-duplicate, first 16).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimo::browser {

inline constexpr std::size_t kMaxCandidates = 16;

// What counts as the system's and the browser's own. Prefixes are ASCII-lower-cased plain text
// prefixes (no separator logic); `always_kept` paths pass whatever their folder (preloaded libraries).
struct ModuleProfile {
  std::vector<std::string> system_prefixes;
  std::optional<std::string> browser_prefix;
  std::string browser_exe_name;  // compared with a path's last component, ignoring ASCII case
  std::vector<std::string> always_kept;
};

std::string ascii_lower(std::string_view s);
// The last component by Windows rules ("\" and "/" separate; drive, UNC and verbatim prefixes are no
// component); none for a path ending in ".." or holding only a prefix or root.
std::optional<std::string_view> last_component(std::string_view path);

std::vector<std::string> filter_module_candidates(std::vector<std::string> paths,
                                                  const ModuleProfile& profile);
// The form of the Windows build: its folder prefix (from WINDIR) and the runtime's own folder.
std::vector<std::string> filter_module_candidates(std::vector<std::string> paths,
                                                  std::string_view windows_prefix,
                                                  const std::optional<std::string>& browser_prefix);
void dedup_module_candidates(std::vector<std::string>& paths);

// WINDIR lower-cased, or "c:\windows"; and the folder of the first "msedgewebview2.exe" module.
std::string windows_folder_prefix(const char* windir);
std::optional<std::string> browser_folder_prefix(const std::vector<std::string>& paths,
                                                 std::string_view exe_name);

// Filter, stable sort by the lower-cased text, de-duplicate, keep the first 16.
std::vector<std::string> candidate_list(std::vector<std::string> paths, const ModuleProfile& profile);

// The Linux profile: executable file mappings of a process as /proc/<pid>/maps lists them.
// Paths in order of first appearance, "(deleted)" marks removed, pseudo-files left out.
std::vector<std::string> mapped_executable_paths(std::string_view maps);
// System library folders, the web process's own folder (`exe_path`'s parent) and the entries of its
// LD_PRELOAD (blank- or colon-separated; a bare name matches a path's last component).
ModuleProfile linux_profile(std::string_view exe_path, std::string_view ld_preload);

}  // namespace brimo::browser
