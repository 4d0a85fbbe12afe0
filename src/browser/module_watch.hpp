#pragma once
// The watch of the browser's web process: once a second its foreign modules are listed and the
// latest list is kept for the crash report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace brimo::browser {

inline constexpr int kModuleWatchScans = 21'600;  // six hours of one scan a second

std::uint32_t watched_browser_pid();
std::vector<std::string> latest_candidate_modules();  // a copy, under the list's lock

// The candidate list of one process, or none when it cannot be inspected (blocking: /proc reads).
std::optional<std::vector<std::string>> list_browser_modules(std::uint32_t pid);

// Starts the watch of `pid` unless it is already the watched one; 0 starts nothing.
void watch_browser_modules(shell::AppHandle& app, std::uint32_t pid);

namespace detail {
// For tests: swaps the watched process and the list as a new watch would, without starting a task.
void set_watch_state(std::uint32_t pid, std::vector<std::string> modules);
}  // namespace detail

}  // namespace brimo::browser
