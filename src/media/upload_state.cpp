/*
 * Keeps the progress and cancellation of the one video upload and feeds its file to the HTTP
 * client. start_upload_progress resets the shared state and hands out a FileBody; its reads then
 * count bytes, update the progress record and announce a changed percentage, until
 * end_upload_progress clears the state. A cancel reaches the transfer two ways: a flag the body
 * checks before each piece it counts, and the registered stop, which wakes the waiting call.
 * Progress, running stop and clock each sit behind their own mutex.
 */
#include "media/upload_state.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimo::media {

ordered_json write_progress(const UploadProgress& p) {
  ordered_json o = ordered_json::object();
  o["filename"] = p.filename;
  o["percent"] = p.percent;
  o["sentBytes"] = p.sent_bytes;
  o["totalBytes"] = p.total_bytes;
  return o;
}

// Not destroyed at exit, so a body still held by a detached request does not end up with a
// dangling state pointer.
UploadState& upload_state() {
  static auto* state = new UploadState();
  return *state;
}

namespace {

json payload_of(const UploadProgress& p) { return json::parse(write_progress(p).dump()); }

void set_progress(UploadState& state, std::optional<UploadProgress> p) {
  std::lock_guard l(state.progress_mutex);
  state.progress = std::move(p);
}

}  // namespace

FileBody::FileBody(int fd, std::string filename, std::uint64_t total, UploadState* state, Emit emit)
    : fd_(fd), filename_(std::move(filename)), total_(total), state_(state), emit_(std::move(emit)) {}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileBody::failure() const {
  std::lock_guard l(failure_mutex_);
  return failure_;
}

bool FileBody::count(std::size_t n) {
  if (state_->cancel_requested.load()) return false;
  std::uint64_t sent = sent_.fetch_add(n) + n;
  // With a total of 1,000,000 bytes the third full piece makes 12,288 sent, which gives 1 percent.
  // Capping at the total keeps a file that grew at 100.
  std::uint8_t percent = total_ == 0 ? 0 : static_cast<std::uint8_t>(std::min(sent, total_) * 100 / total_);
  if (state_->last_percent.exchange(percent) == percent) return true;
  UploadProgress p{filename_, percent, sent, total_};
  set_progress(*state_, p);
  if (emit_) emit_(payload_of(p));
  return true;
}

std::optional<std::size_t> FileBody::read(std::span<char> buffer) {
  // The file is read as much at a time as the connection takes, and counted in pieces of 4096 bytes,
  // so the events are those of a 4096-byte reader whatever the buffer.
  if (state_ && state_->cancel_requested.load()) {
    std::lock_guard l(failure_mutex_);
    failure_ = "upload_cancelled";
    return std::nullopt;
  }
  // Whole pieces only (curl's buffer leaves room for the chunk framing), so every piece but the
  // file's last is full.
  std::size_t want = buffer.size() >= kCountPiece ? buffer.size() / kCountPiece * kCountPiece : buffer.size();
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd_, buffer.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::lock_guard l(failure_mutex_);
      failure_ = std::string("could not read the file: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (state_) {
    for (std::size_t at = 0; at < got; at += kCountPiece) {
      if (!count(std::min(kCountPiece, got - at))) {
        std::lock_guard l(failure_mutex_);
        failure_ = "upload_cancelled";
        return std::nullopt;
      }
    }
  }
  return got;
}

std::shared_ptr<FileBody> start_upload_progress(UploadState& state, FileBody::Emit emit, int fd,
                                                std::string filename, std::uint64_t total) {
  state.cancel_requested.store(false);
  // 255 is no percentage, so the first piece is announced even when it is still 0 percent.
  state.last_percent.store(255);
  UploadProgress p{filename, 0, 0, total};
  set_progress(state, p);
  if (emit) emit(payload_of(p));
  return std::make_shared<FileBody>(fd, std::move(filename), total, &state, std::move(emit));
}

void end_upload_progress(UploadState& state, const FileBody::Emit& emit) {
  state.cancel_requested.store(false);
  clear_running(state);
  set_progress(state, std::nullopt);
  if (emit) emit(json(nullptr));
}

void register_running(UploadState& state, std::shared_ptr<UploadStop> stop) {
  std::lock_guard l(state.running_mutex);
  state.running = std::move(stop);
}

void clear_running(UploadState& state) {
  // Declared before the lock, so it is destroyed after the unlock and the stop's destructor does
  // not run under the mutex.
  std::shared_ptr<UploadStop> old;
  std::lock_guard l(state.running_mutex);
  old = std::move(state.running);
}

void cancel_upload(UploadState& state) {
  state.cancel_requested.store(true);
  std::shared_ptr<UploadStop> stop;
  {
    std::lock_guard l(state.running_mutex);
    // Moved out so a second cancel cannot fire the same stop, and called after the unlock so
    // `wake` does not run under the mutex.
    stop = std::move(state.running);
  }
  if (stop) (*stop)();
}

std::optional<UploadProgress> current_progress(UploadState& state) {
  std::lock_guard l(state.progress_mutex);
  return state.progress;
}

namespace {
std::mutex clock_mutex;
Clock& clock_slot() {
  static Clock c;
  return c;
}
}  // namespace

void set_clock(Clock clock) {
  std::lock_guard l(clock_mutex);
  clock_slot() = std::move(clock);
}

std::chrono::steady_clock::time_point now() {
  Clock c;
  {
    std::lock_guard l(clock_mutex);
    // Copied under the lock and called outside it, so a clock may itself call set_clock without
    // deadlock.
    c = clock_slot();
  }
  return c ? c() : std::chrono::steady_clock::now();
}

}  // namespace brimo::media
