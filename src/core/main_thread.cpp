/*
 * Keeps one process-wide poster and main thread id behind a mutex; post hands closures to
 * whichever poster set_poster installed last.
 */
#include "core/main_thread.hpp"

#include <mutex>
#include <thread>

namespace brimo::main_thread {

namespace {
std::mutex g_mutex;
Poster g_poster;
std::thread::id g_main_id;
}  // namespace

void set_poster(Poster poster) {
  std::lock_guard lock(g_mutex);
  g_poster = std::move(poster);
}

bool post(std::function<void()> fn) {
  Poster p;
  {
    std::lock_guard lock(g_mutex);
    // Copied so the poster runs unlocked: one that calls back into these functions would otherwise
    // deadlock.
    p = g_poster;
  }
  if (!p) return false;
  p(std::move(fn));
  return true;
}

void mark_current_as_main() {
  std::lock_guard lock(g_mutex);
  g_main_id = std::this_thread::get_id();
}

bool is_main_thread() {
  std::lock_guard lock(g_mutex);
  return g_main_id == std::this_thread::get_id();
}

}  // namespace brimo::main_thread
