/*
 * Keeps one process-wide dialog object behind a mutex; the getter returns a shared pointer, so
 * replacing it leaves earlier callers' object alive.
 */
#include "shell/file_dialogs.hpp"

#include <mutex>

namespace brimo::shell {

namespace {
std::mutex g_mutex;
std::shared_ptr<FileDialogs> g_dialogs;
}  // namespace

void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
  std::lock_guard lock(g_mutex);
  g_dialogs = std::move(dialogs);
}

std::shared_ptr<FileDialogs> file_dialogs() {
  std::lock_guard lock(g_mutex);
  return g_dialogs;
}

}  // namespace brimo::shell
