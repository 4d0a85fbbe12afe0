#pragma once
// The one video upload the page follows: its progress ("upload-progress" events and the record that
// "upload_in_progress" answers), the cancel flag and the means to stop the request that sends it.
// A file body reads the chosen file for a streamed request; on a video upload it also counts the
// bytes in 4096-byte pieces and announces each change of the whole percentage.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/json.hpp"

namespace brimo::shell {
class AppHandle;
}

namespace brimo::media {

inline constexpr std::size_t kCountPiece = 4096;
inline constexpr const char* kProgressEvent = "upload-progress";

struct UploadProgress {
  std::string filename;
  std::uint8_t percent = 0;
  std::uint64_t sent_bytes = 0;
  std::uint64_t total_bytes = 0;
};
ordered_json write_progress(const UploadProgress& p);

// Stops one running upload: its request's cancel flag and a wake for the call waiting on it.
struct UploadStop {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> wake;
  void operator()() const {
    flag->store(true);
    if (wake) wake();
  }
};

struct UploadState {
  std::mutex running_mutex;
  std::shared_ptr<UploadStop> running;
  std::mutex progress_mutex;
  std::optional<UploadProgress> progress;
  std::atomic<bool> cancel_requested{false};
  std::atomic<std::uint8_t> last_percent{255};
  // Held from the start of a video upload to its end: one at a time, so that one upload's end can
  // never clear the progress of another.
  std::atomic<bool> busy{false};
};

// The process's one upload state, created on first use and never destroyed.
UploadState& upload_state();

// Reads an open file for a request body and owns the descriptor.
class FileBody {
 public:
  // Counting: with a state, each piece is counted and a changed percentage announced through `emit`.
  using Emit = std::function<void(const json& payload)>;
  FileBody(int fd, std::string filename, std::uint64_t total, UploadState* state, Emit emit);
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  // Fills the buffer: the bytes read (0 at the end), or nothing to abort the request (a read error,
  // or a cancel asked for).
  std::optional<std::size_t> read(std::span<char> buffer);
  // Why the body stopped, when it did.
  std::string failure() const;
  std::uint64_t sent() const { return sent_.load(); }

 private:
  // Answers false when the piece must be replaced by the cancel error.
  bool count(std::size_t n);
  int fd_;
  std::string filename_;
  std::uint64_t total_;
  UploadState* state_;
  Emit emit_;
  std::atomic<std::uint64_t> sent_{0};
  mutable std::mutex failure_mutex_;
  std::string failure_;
};

// Clears the cancel flag, records and announces percent 0, and answers the counting body.
std::shared_ptr<FileBody> start_upload_progress(UploadState& state, FileBody::Emit emit, int fd,
                                                std::string filename, std::uint64_t total);
// Clears the flag, the running stop and the progress, and announces null.
void end_upload_progress(UploadState& state, const FileBody::Emit& emit);
void register_running(UploadState& state, std::shared_ptr<UploadStop> stop);
void clear_running(UploadState& state);
// Sets the flag and stops the running upload, if any; never waits.
void cancel_upload(UploadState& state);
std::optional<UploadProgress> current_progress(UploadState& state);

// The clock the elapsed time of an upload is measured on; tests replace it.
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void set_clock(Clock clock);  // empty: the steady clock again
std::chrono::steady_clock::time_point now();

}  // namespace brimo::media
