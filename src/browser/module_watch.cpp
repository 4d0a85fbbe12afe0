/*
 * Polls one process for foreign modules and keeps the latest result for other code to read. A new
 * pid is claimed in g_watched, the kept list is emptied, and a spawned task rescans until its
 * passes run out. The pid is also the stop signal: a task that finds another one there ends at its
 * next pass. The list has its own mutex and is handed out as a copy.
 */
#include "browser/module_watch.hpp"

#include <atomic>
#include <mutex>

#include "browser/browser_log.hpp"
#include "browser/module_candidates.hpp"
#include "core/runtime.hpp"
#include "platform/proc_scan.hpp"

namespace brimo::browser {

namespace {

std::atomic<std::uint32_t> g_watched{0};
std::mutex g_modules_mutex;
std::vector<std::string> g_modules;

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& p : v) {
    if (!s.empty()) s += " | ";
    s += p;
  }
  return s;
}

runtime::awaitable<void> module_watch_task(shell::AppHandle& app, std::uint32_t pid) {
  std::vector<std::string> previous;
  for (int scan = 0; scan < kModuleWatchScans; ++scan) {
    if (g_watched.load() != pid) co_return;  // a newer process has a watch of its own
    auto list = co_await runtime::blocking([pid] { return list_browser_modules(pid); });
    // A scan that yields nothing usable changes nothing, so the last good list outlives the
    // process it describes. A list that becomes empty is stored but not logged.
    if (list && *list != previous) {
      if (!list->empty()) browser_log(app, "[module-watch] DLLs externas candidatas: " + joined(*list));
      {
        std::lock_guard l(g_modules_mutex);
        g_modules = *list;
      }
      previous = std::move(*list);
    }
    co_await runtime::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

std::uint32_t watched_browser_pid() { return g_watched.load(); }

std::vector<std::string> latest_candidate_modules() {
  std::lock_guard l(g_modules_mutex);
  return g_modules;
}

std::optional<std::vector<std::string>> list_browser_modules(std::uint32_t pid) {
  auto maps = platform::read_proc_file(pid, "maps");
  if (!maps) return std::nullopt;
  // Unreadable maps alone make the result none; a missing executable path or LD_PRELOAD becomes
  // empty text and the listing goes on.
  std::string exe = platform::proc_exe_path(pid).value_or("");
  std::string preload = platform::proc_environ_value(pid, "LD_PRELOAD").value_or("");
  return candidate_list(mapped_executable_paths(*maps), linux_profile(exe, preload));
}

void watch_browser_modules(shell::AppHandle& app, std::uint32_t pid) {
  if (pid == 0) return;
  // Claiming and testing are one atomic step, so two callers with the same pid start a single
  // task.
  if (g_watched.exchange(pid) == pid) return;  // that process is watched already
  {
    std::lock_guard l(g_modules_mutex);
    g_modules.clear();
  }
  browser_log(app, "[module-watch] monitorando browser pid=" + std::to_string(pid));
  runtime::spawn(module_watch_task(app, pid), "module_watch_task");
}

namespace detail {
void set_watch_state(std::uint32_t pid, std::vector<std::string> modules) {
  g_watched.store(pid);
  std::lock_guard l(g_modules_mutex);
  g_modules = std::move(modules);
}
}  // namespace detail

}  // namespace brimo::browser
