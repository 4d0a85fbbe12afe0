/*
 * Runs Chromium as a child process and owns its pid, its exit status and our two pipe ends.
 * start() builds the arguments and pipes, forks, and wires the child's descriptors before the
 * exec. The caller can then take the pipe ends, poll for the exit or ask for an end; the
 * destructor closes what was not taken, kills a browser that still runs and reaps it.
 */
#include "platform/chromium_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace brimo::platform {

// Success means that the fork worked: a binary that cannot be executed shows up later as exit
// status 127.
std::expected<std::unique_ptr<ChromiumProcess>, std::string> ChromiumProcess::start(
    const ChromiumOptions& o) {
  std::vector<std::string> args = {o.binary,
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + o.profile.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--password-store=basic"};
  if (o.headless) {
    args.push_back("--headless");
    args.push_back("--disable-gpu");
  }
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses its sandbox as root
  for (const auto& a : o.extra_args) args.push_back(a);
  args.push_back("about:blank");
  std::vector<char*> argv;
  // These pointers lead into args, so nothing may be added to it after this loop.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int to_child[2], from_child[2];
  // Close-on-exec keeps the pipe ends out of other programs that this process starts.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  // The child first copies its pipe ends to descriptors of 10 or above, so filling 0 to 4 cannot
  // overwrite one that is still needed. The copies made by dup2 lack close-on-exec, so 3 and 4
  // survive the exec. setpgid makes the child the leader of its own group, which the kill calls
  // below address with a negative pid.
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    int in = ::fcntl(to_child[0], F_DUPFD, 10), out = ::fcntl(from_child[1], F_DUPFD, 10);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::dup2(in, 3);
    ::dup2(out, 4);
    ::close_range(5, ~0U, 0);
    ::setpgid(0, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(devnull);
  ::close(to_child[0]);
  ::close(from_child[1]);
  auto p = std::unique_ptr<ChromiumProcess>(new ChromiumProcess());
  p->pid_ = pid;
  p->command_fd_ = to_child[1];
  p->message_fd_ = from_child[0];
  return p;
}

std::optional<int> ChromiumProcess::exit_status() {
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  // waitpid can reap a child only once, so the result is kept for later calls: exit code 3 gives
  // 3, an end by SIGKILL gives -9.
  if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return status_;
}

void ChromiumProcess::terminate() {
  // Checked first because the pid of a reaped child may be given to another process.
  if (pid_ > 0 && !exit_status()) ::kill(-pid_, SIGTERM);
}

ChromiumProcess::~ChromiumProcess() {
  if (command_fd_ >= 0) ::close(command_fd_);
  if (message_fd_ >= 0) ::close(message_fd_);
  if (pid_ > 0 && !exit_status()) {
    ::kill(-pid_, SIGKILL);  // its helpers are in its process group
    // Waiting without WNOHANG is acceptable here, since SIGKILL cannot be caught or ignored.
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

}  // namespace brimo::platform
