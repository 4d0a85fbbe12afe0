#pragma once
// A sound output that keeps what each stream was given, for tests and benches: optionally paced like
// a device (a write returns after the time its samples take to play), with waits on stream events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/output.hpp"

namespace brimo::test {

struct RecordedStream {
  audio::OutputFormat format;
  std::vector<std::int16_t> samples;
  std::size_t writes = 0;
  bool dropped = false;
  bool ended = false;  // drained or dropped, and closed
  std::chrono::steady_clock::time_point opened;
  std::optional<std::chrono::steady_clock::time_point> first_write;
  int peak() const;  // largest magnitude
};

class RecordingOutput final : public audio::AudioOutput,
                              public std::enable_shared_from_this<RecordingOutput> {
 public:
  explicit RecordingOutput(bool paced = true) : paced_(paced) {}
  std::expected<std::unique_ptr<audio::OutputStream>, std::string> open(
      const audio::FormatSource& format) override;

  // Every open fails with this text while set.
  void fail_opens(std::optional<std::string> why);
  // Called (on the sound's thread) after each write, with the stream's index.
  void on_write(std::function<void(std::size_t stream)> fn);

  std::vector<RecordedStream> streams();
  RecordedStream stream(std::size_t i);
  bool wait_opened(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_ended(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool wait_samples(std::size_t stream, std::size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  friend class RecordingStream;
  bool paced_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<RecordedStream> streams_;
  std::optional<std::string> fail_;
  std::function<void(std::size_t)> on_write_;
};

// Installs a recording output for the life of the object (ALSA again afterwards).
class ScopedRecordingOutput {
 public:
  explicit ScopedRecordingOutput(bool paced = true);
  ~ScopedRecordingOutput();
  RecordingOutput& operator*() { return *out_; }
  RecordingOutput* operator->() { return out_.get(); }

 private:
  std::shared_ptr<RecordingOutput> out_;
};

}  // namespace brimo::test
