// The module watch's cost: one scan a second of a web process's mappings (read, filter, sort).
// Measured on a running WebKit web process when there is one (the real case), else on this process.
// Goal: under 1 % of one core.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/module_watch.hpp"
#include "platform/proc_scan.hpp"

int main() {
  auto pid = static_cast<std::uint32_t>(::getpid());
  const char* what = "this process";
  for (auto web : brimo::platform::web_process_descendants(1)) {
    auto m = brimo::platform::read_proc_file(web, "maps");
    if (m && m->size() > 4096) {
      pid = web;
      what = "a WebKitWebProcess";
      break;
    }
  }
  auto maps = brimo::platform::read_proc_file(pid, "maps");
  std::size_t lines = maps ? static_cast<std::size_t>(std::count(maps->begin(), maps->end(), '\n')) : 0;
  std::vector<double> us;
  for (int round = 0; round < 7; ++round) {
    constexpr int kScans = 200;
    auto t0 = std::chrono::steady_clock::now();
    std::size_t found = 0;
    for (int i = 0; i < kScans; ++i)
      found += brimo::browser::list_browser_modules(pid).value_or(std::vector<std::string>{}).size();
    double d = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    us.push_back(d / kScans);
    if (found == static_cast<std::size_t>(-1)) std::puts("");  // keeps the work
  }
  std::sort(us.begin(), us.end());
  double share = us[3] / 1e6 * 100.0;  // one scan per second of watch
  std::printf(
      "module scan of %s (%zu mappings): %.1f us per second of watch (median of 7) = %.4f %% of one core\n",
      what, lines, us[3], share);
  std::printf("goal < 1 %% of one core: %s\n", share < 1.0 ? "met" : "NOT met");
  return 0;
}
