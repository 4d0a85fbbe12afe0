#pragma once
// Running games, found through /proc: a process matches by its executable's name, or (Wine and
// Proton games) by the Windows file name at the start of its command line. Only this user's processes
// count, never this app or its children. Blocking: run on the blocking pool.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimo::mods {

struct RunningGame {
  std::string exe_path;
  std::string dir;  // "" when the path has no parent
};

// The stem rule: trailing ".exe" removed (case-sensitively, repeatedly); the stem or the whole name
// equals an entry, ignoring ASCII case.
bool process_name_matches(std::string_view process_name, const std::vector<std::string>& names);

struct ProcessInfo {
  pid_t pid = 0;
  struct Name {
    std::string name;
    std::optional<std::string> path;  // the executable's path when readable
  };
  // The executable's file name, and for a Wine process the Windows file name in its command line
  // (its path known on the Z: drive, the Unix root).
  std::vector<Name> names;
};
std::vector<ProcessInfo> matching_processes(const std::vector<std::string>& names);

std::optional<RunningGame> find_running_game(const std::vector<std::string>& names);
// At most three rounds of SIGKILL with waits of `wait` between them; then "rust.integrations.closeGameFailed"
// when a matching process still runs.
std::expected<void, std::string> close_game_processes(
    const std::vector<std::string>& names, std::chrono::milliseconds wait = std::chrono::milliseconds(700));

}  // namespace brimo::mods
