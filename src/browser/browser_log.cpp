/*
 * Writes browser log lines to stderr, to a main log shared by runs and to a file of the current
 * run. A message is masked, escaped and formatted, then queued with a ticket; one of the waiting
 * threads takes the writer lock and writes the queue out for the others too. A caller goes on only
 * when its ticket has been passed, so the attempt to write its line is over by then. The queue has
 * a short lock of its own, while the open files and the batch belong to the holder of the writer
 * lock.
 */
#include "browser/browser_log.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/log.hpp"

namespace brimo::browser {

namespace {

constexpr std::string_view kRunPrefix = "browser-capture-run-";
constexpr std::string_view kRunSuffix = ".log";

// write() may take only part of the bytes, so the rest goes out in another round, and a call
// interrupted by a signal is repeated. A result of zero ends the loop too, which could otherwise
// spin forever.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write is ignored
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// O_APPEND puts each write at the current end even when another process has the file open, and
// O_CLOEXEC keeps the descriptor out of programs started with exec.
int open_append(const std::filesystem::path& p) {
  return ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

void close_file(int& fd) {
  if (fd >= 0) ::close(fd);
  // -1 marks the file as closed for ready() and makes a second call harmless.
  fd = -1;
}

// Removes the oldest per-run files so that, with the one of this run, `kRunLogsKept` remain.
void prune_run_logs(const std::filesystem::path& dir) {
  struct Entry {
    std::uint64_t ms;
    std::filesystem::path path;
  };
  std::vector<Entry> runs;
  std::error_code ec;
  std::size_t seen = 0;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end && seen < 100000;
       it.increment(ec), ++seen) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kRunPrefix) || !name.ends_with(kRunSuffix)) continue;
    std::string_view id(name);
    id.remove_prefix(kRunPrefix.size());
    std::uint64_t ms = 0;
    std::size_t digits = 0;
    for (char c : id) {
      // Nineteen digits always fit in 64 bits, twenty may not. For an id of "1500-42.log" the loop
      // stops at the dash with ms = 1500.
      if (c < '0' || c > '9' || digits >= 19) break;
      ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
    }
    if (digits == 0) continue;
    runs.push_back({ms, it->path()});
  }
  if (runs.size() < kRunLogsKept) return;
  std::sort(runs.begin(), runs.end(),
            [](const Entry& a, const Entry& b) { return a.ms != b.ms ? a.ms < b.ms : a.path < b.path; });
  // The file of the new run does not exist yet, so one place is left for it: with a limit of 5 and
  // 7 files found, 7 - 4 = 3 go and 4 stay. The early return above also keeps this unsigned
  // subtraction from wrapping.
  std::size_t remove = runs.size() - (kRunLogsKept - 1);
  for (std::size_t i = 0; i < remove; ++i) std::filesystem::remove(runs[i].path, ec);
}

std::string exe_text() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return "<indisponivel>";
  return p.string();
}

}  // namespace

std::uint64_t unix_time_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t log_thread_number() {
  static std::atomic<std::uint64_t> next{1};
  // Runs once per thread, at its first call, and the number then stays with that thread. Relaxed
  // order is enough because the numbers only have to differ.
  thread_local std::uint64_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#else
  // Static, because the returned view points into this string after the function has ended.
  static const std::string machine = [] {
    struct utsname u {};
    return uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
  }();
  return machine;
#endif
}

std::string escape_log_message(std::string_view message) {
  // Masking comes first so that it sees the message as it was written, not with its control bytes
  // already turned into escapes.
  std::string masked = log::mask_secrets(message);
  bool plain = true;
  for (char ch : masked) {
    auto c = static_cast<unsigned char>(ch);
    plain = plain && c >= 0x20 && c != 0x7F;
  }
  if (plain) return masked;
  std::string out;
  out.reserve(masked.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : masked) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // Byte 1B becomes "\x1B": the high half is 1, the low half 11, which is B. Bytes from 80 up
      // do not come here, so UTF-8 text passes unchanged.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Time 1500, run "1500-42", thread 3 and message "ok" give
// "[1500][run=1500-42][thread=ThreadId(3)] ok". The message must already be escaped, or a newline
// in it would split the entry; the final newline is added by the caller.
std::string format_log_line(std::uint64_t time_ms, std::string_view run_id, std::uint64_t thread,
                            std::string_view escaped_message) {
  std::string line;
  line.reserve(escaped_message.size() + run_id.size() + 64);
  line += '[';
  line += std::to_string(time_ms);
  line += "][run=";
  line += run_id;
  line += "][thread=ThreadId(";
  line += std::to_string(thread);
  line += ")] ";
  line += escaped_message;
  return line;
}

std::optional<std::filesystem::path> main_log_path(shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kMainLogName;
}

BrowserLogger::~BrowserLogger() {
  delete run_.load();
  close_file(main_file_.fd);
  close_file(run_file_.fd);
}

// Makes the run's record on the first call that finds a data directory; until then it returns null
// and later calls try again. Once published, the record is neither changed nor replaced and lives
// as long as the logger, so queued lines can hold a plain pointer to it.
const BrowserLogRun* BrowserLogger::run(shell::AppHandle& app) {
  if (auto* r = run_.load(std::memory_order_acquire)) return r;
  auto dir = app.app_data_dir();
  if (!dir) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  std::lock_guard l(create_mutex_);
  if (auto* r = run_.load(std::memory_order_acquire)) return r;  // another thread made it meanwhile
  std::string id =
      std::to_string(unix_time_ms()) + "-" + std::to_string(static_cast<unsigned long>(::getpid()));
  auto* made = new BrowserLogRun{id, *dir / (std::string(kRunPrefix) + id + std::string(kRunSuffix))};
  prune_run_logs(*dir);
  // The release store pairs with the acquire loads above: a thread that sees the pointer without
  // taking the lock also sees the finished id and path.
  run_.store(made, std::memory_order_release);
  return made;
}

void BrowserLogger::log(shell::AppHandle& app, std::string_view message) {
  const BrowserLogRun* run = this->run(app);
  std::string line =
      format_log_line(unix_time_ms(), run ? std::string_view(run->run_id) : std::string_view("sem-run"),
                      log_thread_number(), escape_log_message(message));
  line += '\n';

  std::string err = "[browser_capture] ";
  err += line;
  // stderr is written before the queue is touched, so a line appears there even when there is no
  // data directory. These writes are not ordered between threads.
  write_all(stderr_fd_, err);

  auto dir = app.app_data_dir();
  if (!dir) return;
  std::uint64_t ticket;
  {
    std::lock_guard l(queue_mutex_);
    queue_.push_back({std::move(line), std::move(*dir), run});
    // Taken under the same lock as the push, so ticket order is queue order.
    ticket = ++queued_;
  }
  for (unsigned spins = 0; written_.load(std::memory_order_acquire) < ticket;) {
    // Whoever gets the writer lock drains for everyone; the others wait for their ticket, spinning
    // briefly before they yield the processor. A line queued just after a drain found nothing is
    // not stranded, because its own caller is still in this loop and tries the lock again.
    if (writer_mutex_.try_lock()) {
      drain();
      writer_mutex_.unlock();
    } else if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      sched_yield();
    }
  }
}

// Call only with writer_mutex_ held, since batch_ and both open files have no other guard. It goes
// on until the queue is found empty, so it also writes lines that arrive during its own writes.
void BrowserLogger::drain() {
  std::string main_bytes;
  for (;;) {
    std::uint64_t last;
    {
      std::lock_guard l(queue_mutex_);
      batch_.swap(queue_);
      // Read together with the swap, so it is the ticket of the last line in this batch. With
      // tickets 5, 6 and 7 taken, last is 7, and storing it below releases all three callers at
      // once.
      last = queued_;
    }
    if (batch_.empty()) return;
    // Consecutive lines for the same files go out in one write to each.
    for (std::size_t i = 0; i < batch_.size();) {
      std::size_t j = i;
      main_bytes.clear();
      while (j < batch_.size() && batch_[j].dir.native() == batch_[i].dir.native() &&
             batch_[j].run == batch_[i].run) {
        main_bytes += batch_[j].line;
        ++j;
      }
      if (ready(main_file_, batch_[i].dir / kMainLogName, true)) {
        write_all(main_file_.fd, main_bytes);
        main_file_.size += main_bytes.size();
      }
      // A line queued without a run goes to the main log alone.
      if (const BrowserLogRun* run = batch_[i].run; run && ready(run_file_, run->run_log_path, false)) {
        write_all(run_file_.fd, main_bytes);
        run_file_.size += main_bytes.size();
      }
      i = j;
    }
    batch_.clear();
    // Comes after the writes, as callers return as soon as they see it. It advances even if a file
    // could not be opened, or they would wait forever.
    written_.store(last, std::memory_order_release);
  }
}

// Makes f an open descriptor for path, reusing the current one when it still fits, and returns
// false if that fails. Only a file with rolls set is moved aside on reaching the bound. f.size is
// a running count kept by drain(), which spares an fstat for each write.
bool BrowserLogger::ready(OpenFile& f, const std::filesystem::path& path, bool rolls) {
  if (f.fd >= 0 && f.path.native() != path.native()) close_file(f.fd);
  // Every 64 lines the file itself is looked at: removed or renamed away by someone else, a new
  // file takes the lines.
  if (f.fd >= 0 && ++f.writes >= 64) {
    f.writes = 0;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || st.st_nlink == 0)
      close_file(f.fd);
    else
      f.size = static_cast<std::uintmax_t>(st.st_size);
  }
  if (f.fd >= 0 && rolls && f.size >= kMainLogRollBytes) {
    close_file(f.fd);
    std::filesystem::path old = path;
    old += ".1";
    ::rename(path.c_str(), old.c_str());
  }
  if (f.fd < 0) {
    f.fd = open_append(path);
    // The directory is created only when opening shows that it is missing, which keeps the usual
    // path to a single call.
    if (f.fd < 0 && errno == ENOENT) {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);  // a failure is ignored
      f.fd = open_append(path);
    }
    f.path = path;
    f.writes = 0;
    struct stat st {};
    f.size = f.fd >= 0 && ::fstat(f.fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    // A file that grew past the bound while it was closed rolls before its first new line.
    if (f.fd >= 0 && rolls && f.size >= kMainLogRollBytes) {
      close_file(f.fd);
      std::filesystem::path old = path;
      old += ".1";
      ::rename(path.c_str(), old.c_str());
      f.fd = open_append(path);
      f.size = 0;
    }
  }
  return f.fd >= 0;
}

BrowserLogger& process_browser_log() {
  static auto* log = new BrowserLogger();  // never destroyed: detached threads log while the process exits
  return *log;
}

void browser_log(shell::AppHandle& app, std::string_view message) { process_browser_log().log(app, message); }

const BrowserLogRun* browser_log_run(shell::AppHandle& app) { return process_browser_log().run(app); }

void log_run_start(shell::AppHandle& app) {
  browser_log(app, "[run] START version=" + app.info().version +
                       " pid=" + std::to_string(static_cast<unsigned long>(::getpid())) +
                       " os=linux arch=" + std::string(build_arch()) + " exe=" + exe_text());
}

}  // namespace brimo::browser
