/*
 * Starts a program through two forks: the first child opens a new session, forks again and exits,
 * so the grandchild that becomes the program is adopted and needs no waiting here. A pipe carries
 * the errno of a failed chdir or exec back to the caller, which blocks until that pipe is closed
 * or read.
 */
#include "core/spawn.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimo::proc {

std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::optional<std::filesystem::path>& cwd) {
  // Everything the children need is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_s;
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = cwd ? cwd->string() : std::string();
  // Close-on-exec makes the pipe the signal: a successful exec closes the write end and the read
  // gives 0 bytes, while a failure sends one int.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  if (child == 0) {
    ::setsid();
    pid_t grand = ::fork();
    if (grand != 0) ::_exit(grand < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      // If 0, 1 or 2 was closed in the host, open may return that number, and closing it would
      // undo the dup2.
      if (null > 2) ::close(null);
    }
    int err = 0;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      err = errno;
    } else {
      ::execvp(argv[0], argv.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // Collects the first child, which exits right after its fork, so no zombie remains.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(std::string(std::strerror(err)));
  return {};
}

}  // namespace brimo::proc
