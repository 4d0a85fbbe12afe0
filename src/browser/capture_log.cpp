#include "browser/capture_log.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.hpp"

namespace brimo::browser {

void capture_log(shell::AppHandle* app, std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  static const std::string run = [] {
    const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::to_string(start.count()) + "-" + std::to_string(::getpid());
  }();
  static std::atomic<unsigned> next_thread{1};
  thread_local const unsigned tid = next_thread++;
  // Masked before it goes anywhere: the relay's own lines already hide queries and cookie values,
  // and this catches what a peer's text might carry.
  const std::string line =
      log::mask_secrets("[" + std::to_string(ms) + "][run=" + run + "][thread=ThreadId(" +
                        std::to_string(tid) + ")] " + std::string(message));
  log::line("[browser_capture] " + line);
  if (!app) return;
  auto dir = app->app_data_dir();
  if (!dir) return;
  static std::mutex m;
  std::lock_guard lock(m);
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  std::ofstream f(*dir / "browser-capture.log", std::ios::app | std::ios::binary);
  if (f) f << line << '\n';
}

}  // namespace brimo::browser
