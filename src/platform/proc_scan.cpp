/*
 * Finds WebKit web processes below a given process by reading /proc directly. One pass over the
 * numeric directories turns each stat line into parent, start time and name, and a breadth-first
 * walk over the parent links then collects the matches. Processes may exit during the pass, so a
 * failed read gives an empty optional and that process is skipped.
 */
#include "platform/proc_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

namespace brimo::platform {

namespace {

struct Stat {
  std::uint32_t ppid = 0;
  std::uint64_t start = 0;  // clock ticks after boot
  std::string comm;
};

std::optional<Stat> read_stat(std::uint32_t pid) {
  auto text = read_proc_file(pid, "stat", 4096);
  if (!text) return std::nullopt;
  // "pid (comm) state ppid …": the name may hold blanks and parentheses, so it ends at the last ")".
  auto open = text->find('(');
  auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Stat s;
  // Taking the outermost parentheses, "7 (a) b) S 1" yields the name "a) b" and leaves " S 1" for
  // the field split.
  s.comm = text->substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  while (!rest.empty() && fields.size() < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // fields[0] is the state; ppid is fields[1], starttime (field 22 of the line) fields[19].
  if (fields.size() < 20) return std::nullopt;
  // Stops at the first character that is not a digit, so an empty or negative field reads as 0.
  auto num = [](std::string_view v) {
    std::uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') break;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  s.ppid = static_cast<std::uint32_t>(num(fields[1]));
  s.start = num(fields[19]);
  return s;
}

}  // namespace

std::optional<std::string> read_proc_file(std::uint32_t pid, std::string_view name, std::size_t max_bytes) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    // Files in /proc do not report a usable size up front, so this reads until end of file or the
    // limit.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A read may overshoot the limit by part of a buffer; the cut makes max_bytes exact, and
    // truncated content still counts as success.
    if (out.size() >= max_bytes) {
      out.resize(max_bytes);
      break;
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> proc_exe_path(std::uint32_t pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p.string();
}

std::optional<std::string> proc_environ_value(std::uint32_t pid, std::string_view variable) {
  auto env = read_proc_file(pid, "environ", 1u << 20);
  if (!env) return std::nullopt;
  std::string_view rest(*env);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    // Requiring '=' right after the name keeps "PATH" from matching "PATHS=x". A variable set to
    // nothing returns an empty string, unlike one that is absent.
    if (entry.size() > variable.size() && entry.starts_with(variable) && entry[variable.size()] == '=')
      return std::string(entry.substr(variable.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::vector<std::uint32_t> web_process_descendants(std::uint32_t root) {
  std::multimap<std::uint32_t, std::uint32_t> children;  // ppid -> pid
  std::map<std::uint32_t, Stat> stats;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      std::uint32_t pid = 0;
      bool digits = e->d_name[0] != '\0';
      // Entries such as "self" or ".." fail the digit test; only names made wholly of digits are
      // processes.
      for (const char* c = e->d_name; *c; ++c) {
        if (*c < '0' || *c > '9')
          digits = false;
        else
          pid = pid * 10 + static_cast<std::uint32_t>(*c - '0');
      }
      if (!digits) continue;
      if (auto s = read_stat(pid)) {
        children.emplace(s->ppid, pid);
        stats.emplace(pid, std::move(*s));
      }
    }
    ::closedir(d);
  }
  std::vector<std::uint32_t> found, queue{root};
  // The queue grows while it is walked, which gives the breadth-first order. Parent links are read
  // at different moments, so the size limit also ends the walk should they form a loop.
  for (std::size_t i = 0; i < queue.size() && queue.size() < 100000; ++i) {
    auto [b, e] = children.equal_range(queue[i]);
    for (auto it = b; it != e; ++it) {
      queue.push_back(it->second);
      // The kernel keeps 15 bytes of the name: "WebKitWebProces".
      if (std::string_view(stats[it->second].comm).starts_with("WebKitWebProces"))
        found.push_back(it->second);
    }
  }
  // Start times count up from boot, so the larger value is the younger process.
  std::sort(found.begin(), found.end(), [&](auto a, auto b) { return stats[a].start > stats[b].start; });
  return found;
}

}  // namespace brimo::platform
