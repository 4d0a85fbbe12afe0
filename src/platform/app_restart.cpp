/*
 * Restarts the application in two steps. A request stores the extra environment, sets a flag and
 * asks the GTK loop to quit; once the loop has ended, the caller checks the flag and has the
 * successor forked. The child waits for its parent to go before it executes the same program, so
 * the caller should exit soon after a successful spawn.
 */
#include "platform/app_restart.hpp"

#include <gtk/gtk.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/gtk_app_post.hpp"

extern char** environ;

namespace brimo::platform {

namespace {
std::atomic<bool> g_requested{false};
std::mutex g_env_mutex;
std::vector<std::string> g_extra_env;
}  // namespace

void request_app_restart(std::vector<std::string> extra_environment) {
  {
    std::lock_guard l(g_env_mutex);
    g_extra_env = std::move(extra_environment);
  }
  // Set after the environment is stored, so whoever sees the flag also finds the variables.
  g_requested.store(true);
  post_to_main([] { gtk_main_quit(); });
}

bool app_restart_requested() { return g_requested.load(); }

std::expected<void, std::string> spawn_restarted_app(int argc, char** argv) {
  // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
  std::vector<std::string> extra;
  {
    std::lock_guard l(g_env_mutex);
    extra = g_extra_env;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extra) {
      // With the extra "A=1", eq is 1 and the first two characters are compared: "A=0" is dropped,
      // "AB=0" stays. An extra without '=' replaces nothing but is still appended below.
      auto eq = x.find('=');
      if (eq != std::string::npos && entry.size() > eq &&
          entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& x : extra) env_strings.push_back(x);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not change from here until the exec.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  // The executable's own path, so the new process has its usual name (exec of /proc/self/exe would
  // name it "exe"); the link itself when the path cannot be read.
  std::string exe = "/proc/self/exe";
  char link[4096];
  ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
  // A result that fills the buffer may be cut short, and Linux adds " (deleted)" to the path of a
  // removed executable; both cases keep the /proc link, which still opens the running file.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof link &&
      !std::string_view(link, static_cast<std::size_t>(n)).ends_with(" (deleted)"))
    exe.assign(link, static_cast<std::size_t>(n));

  // Read before the fork, so the child can tell that its parent has gone even if that happens
  // before its first check.
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  // Only a failed fork is reported; a failed exec shows as exit code 127 of the child.
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
      for (int fd = 3; fd < 65536; ++fd) ::close(fd);  // kernels before 5.9
    timespec pause{0, 10'000'000};
    // An orphan gets a new parent, so getppid() changes once the old process ends; 1000 pauses of
    // 10 ms give the limit.
    for (int i = 0; i < 1000 && ::getppid() == parent; ++i) ::nanosleep(&pause, nullptr);
    ::execve(exe.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  return {};
}

}  // namespace brimo::platform
