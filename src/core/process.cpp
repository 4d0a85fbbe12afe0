// g++ 12 misreads Asio's coroutine-frame allocator in long coroutines as a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"

// Declared by hand because no standard header is sure to do it; child_environment reads it and
// each spawn takes a fresh copy.
extern char** environ;

namespace brimo::process {

namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Called through syscall, so a failure comes back as -1 with the reason in errno.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// Closes the descriptors still held here and does not wait for the child; whoever needs the status
// calls reap or watch_exit.
Child::~Child() {
  if (pidfd_ >= 0) ::close(pidfd_);
  if (output_ >= 0) ::close(output_);
}

// Hands ownership to the caller: with -1 left behind, the destructor skips the descriptor and a
// second call answers -1.
int Child::release_output() {
  int fd = output_;
  output_ = -1;
  return fd;
}

// A zero-timeout poll of the pidfd, which becomes readable on exit. It does not reap, so the
// status is still there for reap to collect.
bool Child::running() const {
  if (reaped_) return false;
  pollfd p{pidfd_, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  return r == 0;
}

// Caches the status, since the kernel gives it out once; later calls answer from status_.
int Child::reap() {
  if (reaped_) return status_;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) != 0) {
    // Someone else reaped it (or it is not ours any more): it has ended either way.
    reaped_ = true;
    status_ = 255;
    return status_;
  }
  // With WNOHANG, waitid also succeeds while the child runs, leaving si_pid at zero.
  if (info.si_pid == 0) return -1;
  reaped_ = true;
  // An exit with code 3 gives 3; a death by signal 9 gives 128 + 9 = 137.
  status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return status_;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    // Tests the start of the whole entry: "BRIMO_X=1" is dropped, "MY_BRIMO_X=1" stays.
    if (v.starts_with("BRIMO_")) continue;
    out.emplace_back(v);
  }
  return out;
}

std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty())
    return std::unexpected(std::string("no program given"));
  // argv and envp hold bare pointers into options.argv and env_strings, so both must stay
  // unchanged until posix_spawn returns.
  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto env_strings = child_environment();
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec from creation, so a program started by another thread at the same moment cannot
  // inherit the pipe.
  if (options.capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return std::unexpected(errno_text("pipe", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Destroys both objects on every return below, early errors included.
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // The file actions run in the child in the order they are added, so descriptors 0 to 2 must be
  // set before everything from 3 up is closed, the pipe's originals among them.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // No descriptor of the host (sockets, the store's files) leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The folder changes before the program is executed, so a relative argv[0] is resolved from cwd.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // A blocked or ignored signal stays so across exec. The empty mask and the default actions free
  // the child from whatever the host chose for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the defaults set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  // The host must drop its write end, or a reader of the output would never see end of file.
  if (options.capture_output) ::close(pipe_fds[1]);
  // posix_spawn returns the error number itself, hence rc and not errno.
  if (rc != 0) {
    if (options.capture_output) ::close(pipe_fds[0]);
    return std::unexpected(errno_text(options.argv[0].c_str(), rc));
  }
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    // Saved first, because starting the thread may change errno.
    int err = errno;
    // Without a pidfd the child cannot be watched; it still runs and is reaped right here when it ends.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    if (options.capture_output) ::close(pipe_fds[0]);
    return std::unexpected(errno_text("pidfd_open", err));
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // From here the Child owns the pidfd and the pipe's read end.
  return std::make_unique<Child>(pid, pidfd, options.capture_output ? pipe_fds[0] : -1);
}

// Races the pidfd against a timer. The coroutine starts when awaited, so `child` must still be
// alive then; the waits themselves use a duplicate descriptor.
runtime::awaitable<bool> wait_for_exit(const Child& child, std::chrono::steady_clock::duration limit) {
  namespace asio = boost::asio;
  using namespace boost::asio::experimental::awaitable_operators;
  // The stream_descriptor closes what it is given, so it gets a duplicate and the Child keeps its
  // own.
  int fd = ::dup(child.pidfd());
  // Without a duplicate there is no waiting: the answer is the state at this moment.
  if (fd < 0) co_return !child.running();
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor pidfd(ex, fd);
  asio::steady_timer timer(ex, limit);
  // The first wait to complete cancels the other. as_tuple returns errors as values, so the
  // cancelled wait does not throw; index 0 is the pidfd, index 1 the timer.
  auto r = co_await (
      pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable)) ||
      timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  co_return r.index() == 0;
}

void watch_exit(std::shared_ptr<Child> child, std::function<void(int status)> on_exit) {
  int fd = ::dup(child->pidfd());
  if (fd < 0) {
    log::line(errno_text("[process] dup", errno));
    return;
  }
  // The handler holds the descriptor and the child, so both live until it has run.
  auto desc = std::make_shared<boost::asio::posix::stream_descriptor>(runtime::io(), fd);
  desc->async_wait(
      boost::asio::posix::stream_descriptor::wait_read,
      [desc, child = std::move(child), on_exit = std::move(on_exit)](const boost::system::error_code&) {
        int status = child->reap();
        if (on_exit) on_exit(status);
      });
}

}  // namespace brimo::process
