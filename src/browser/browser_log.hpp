#pragma once
// The diagnostics log of the browser views. Every component of this folder (capture window, relay,
// main-view health, crash handling) writes its lines through `browser_log`: one line on standard error
// and the same line appended to "browser-capture.log" and to this process run's own file, both in the
// application data directory.
//
// A line is "[<ms since 1970>][run=<run id>][thread=ThreadId(<n>)] <message>". Before it is written the
// message has its address queries and other secrets masked (log::mask_secrets) and its line breaks and
// control characters escaped ("\n", "\r", "\xHH"), so no caller can forge a line of its own.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace brimo::browser {

inline constexpr std::string_view kMainLogName = "browser-capture.log";
// "browser-capture.log" moves to "browser-capture.log.1" (replacing it) once it holds this much.
inline constexpr std::uintmax_t kMainLogRollBytes = 8u << 20;
// Per-run files kept in the data directory; the oldest beyond this are removed when a run starts.
inline constexpr std::size_t kRunLogsKept = 20;

struct BrowserLogRun {
  std::string run_id;                  // "<ms>-<pid>"
  std::filesystem::path run_log_path;  // "browser-capture-run-<run id>.log" in the data directory
};

// Never fails towards the caller; safe from any thread.
void browser_log(shell::AppHandle& app, std::string_view message);

// The process's run record, made on the first call that resolves the data directory; none until then.
const BrowserLogRun* browser_log_run(shell::AppHandle& app);

// "[run] START version=… pid=… os=linux arch=… exe=…"; the set-up hook's first step.
void log_run_start(shell::AppHandle& app);

// "browser-capture.log" in the data directory, or none when the directory cannot be resolved.
std::optional<std::filesystem::path> main_log_path(shell::AppHandle& app);

// The log's state: its locks, the run record and where standard-error lines go. The process has one
// (`browser_log` uses it); tests and benches make their own.
class BrowserLogger {
 public:
  explicit BrowserLogger(int stderr_fd = 2) : stderr_fd_(stderr_fd) {}
  BrowserLogger(const BrowserLogger&) = delete;
  BrowserLogger& operator=(const BrowserLogger&) = delete;
  ~BrowserLogger();
  void log(shell::AppHandle& app, std::string_view message);
  const BrowserLogRun* run(shell::AppHandle& app);

 private:
  int stderr_fd_;
  // Lines are queued in call order and written by whichever caller holds the writer's lock, every
  // queued line in one write(2) per file: both files get the same order, and under many writers a
  // line costs a share of one system call. A caller returns once its own line is written.
  struct Pending {
    std::string line;
    std::filesystem::path dir;
    const BrowserLogRun* run;
  };
  void drain();
  std::mutex queue_mutex_;
  std::vector<Pending> queue_;  // under queue_mutex_
  std::uint64_t queued_ = 0;    // tickets handed out, under queue_mutex_
  std::atomic<std::uint64_t> written_{0};
  std::mutex writer_mutex_;
  std::vector<Pending> batch_;  // under writer_mutex_, like the files below
  std::mutex create_mutex_;
  std::atomic<const BrowserLogRun*> run_{nullptr};
  // Each file stays open between lines (write(2) is unbuffered, so a line is in the file when the
  // call returns); it is opened again when its path changes or the file was removed or rolled.
  struct OpenFile {
    int fd = -1;
    std::filesystem::path path;
    std::uintmax_t size = 0;  // as far as this process knows: its start size and what it wrote
    unsigned writes = 0;      // since the last look at the file itself
  };
  bool ready(OpenFile& f, const std::filesystem::path& path, bool rolls);
  OpenFile main_file_;
  OpenFile run_file_;
};

BrowserLogger& process_browser_log();

// The pieces of a line, for tests and benches.
std::string escape_log_message(std::string_view message);  // masked, then escaped
std::string format_log_line(std::uint64_t time_ms, std::string_view run_id, std::uint64_t thread,
                            std::string_view escaped_message);
std::uint64_t log_thread_number();  // this thread's number, 1, 2, … in order of first use
std::uint64_t unix_time_ms();       // 0 before 1970
std::string_view build_arch();      // the processor architecture of this build ("x86_64", "aarch64", …)

}  // namespace brimo::browser
