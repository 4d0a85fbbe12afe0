/*
 * Writes diagnostic lines to the general log and appends them to a file, which is opened and
 * closed for each line. Secrets are masked before either output, and a missing directory or
 * unopenable file costs just the file copy.
 */
#include "app/diagnostics.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/log.hpp"

namespace brimo::diagnostics {

namespace {
// Held from creating the directory until the file is closed, so that lines from different threads
// do not mix.
std::mutex g_file_mutex;

std::string arch() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "arm64") return "aarch64";
  return m;
}

std::string exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("?") : p.string();
}
}  // namespace

void log_line(shell::AppHandle& app, std::string_view text) {
  std::string line = log::mask_secrets(text);
  log::line(line);
  auto dir = app.app_log_dir();
  if (!dir) return;
  std::lock_guard l(g_file_mutex);
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  std::FILE* f = std::fopen((*dir / kLogFile).c_str(), "a");
  if (!f) return;
  // One entry must stay one line in the file. The general log has already received the text with
  // its line breaks.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
  std::fclose(f);
}

void log_run_start(shell::AppHandle& app) {
  log_line(app, "[run] START version=" + app.info().version + " pid=" + std::to_string(getpid()) +
                    " os=linux arch=" + arch() + " exe=" + exe_path());
}

void install_main_webview_diagnostics(shell::AppHandle& app, shell::Window& main) {
  log_line(app, "[main-diag] diagnostico da webview principal instalado (janela " + main.label() + ")");
}

}  // namespace brimo::diagnostics
