#include "platform/self_update.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace brimo::platform {

namespace {

std::mutex restart_mutex;
std::optional<std::filesystem::path> restart_target;

bool under(const std::string& path, const char* folder) {
  std::string f = folder;
  return path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/';
}

// This process's arguments as it was started (argv[0] included), read from /proc.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size() && args.size() < 4096; ++i)
    if (all[i] == '\0') {
      args.emplace_back(all, start, i - start);
      start = i + 1;
    }
  return args;
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // After an earlier replacement the link reads "<path> (deleted)"; the path is still where to install.
  std::string s = p.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return std::filesystem::path(s);
}

std::string machine_architecture() {
  utsname u{};
  if (::uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  if (m == "i386" || m == "i486" || m == "i586") return "i686";
  if (m.starts_with("armv7")) return "armv7";
  return m;
}

std::optional<std::string> package_managed_reason(const std::filesystem::path& executable) {
  std::string p = executable.lexically_normal().string();
  bool managed = (under(p, "/usr") && !under(p, "/usr/local")) || under(p, "/bin") || under(p, "/sbin") ||
                 under(p, "/lib") || under(p, "/snap") || under(p, "/nix/store") || under(p, "/app");
  if (!managed) return std::nullopt;
  return "Brimo was installed by the system's package manager (" + p +
         "): update it through the package manager instead.";
}

void request_restart(const std::filesystem::path& executable) {
  std::lock_guard l(restart_mutex);
  restart_target = executable;
}

std::optional<std::string> restart_if_requested() {
  std::optional<std::filesystem::path> target;
  {
    std::lock_guard l(restart_mutex);
    target = restart_target;
  }
  if (!target) return std::nullopt;
  auto args = own_arguments();
  if (args.empty()) args.push_back(target->string());
  args[0] = target->string();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Sockets, pipes and files of this process must not live on in the new one (the relay's port first
  // of all): every descriptor past the standard three closes on exec.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execv(target->c_str(), argv.data());
  return "could not start " + target->string() + ": " + std::strerror(errno);
}

}  // namespace brimo::platform
