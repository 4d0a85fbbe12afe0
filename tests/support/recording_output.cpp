#include "support/recording_output.hpp"

#include <cstdlib>
#include <thread>

namespace brimo::test {

int RecordedStream::peak() const {
  int p = 0;
  for (auto s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

class RecordingStream final : public audio::OutputStream {
 public:
  RecordingStream(std::shared_ptr<RecordingOutput> out, std::size_t index)
      : out_(std::move(out)), index_(index) {}
  ~RecordingStream() override {
    std::lock_guard l(out_->m_);
    out_->streams_[index_].ended = true;
    out_->cv_.notify_all();
  }

  std::expected<void, std::string> write(std::span<const std::int16_t> samples) override {
    std::function<void(std::size_t)> hook;
    int rate = 0, channels = 1;
    {
      std::lock_guard l(out_->m_);
      auto& s = out_->streams_[index_];
      s.samples.insert(s.samples.end(), samples.begin(), samples.end());
      ++s.writes;
      if (!s.first_write) s.first_write = std::chrono::steady_clock::now();
      rate = s.format.rate;
      channels = s.format.channels;
      hook = out_->on_write_;
      out_->cv_.notify_all();
    }
    if (hook) hook(index_);
    if (out_->paced_) {
      // Like a device that holds no more than what is playing: the write returns once it has played.
      auto frames = static_cast<long long>(samples.size()) / channels;
      std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / rate));
    }
    return {};
  }

  bool drain(const std::atomic<bool>*) override { return false; }

  void drop() override {
    std::lock_guard l(out_->m_);
    out_->streams_[index_].dropped = true;
    out_->cv_.notify_all();
  }

 private:
  std::shared_ptr<RecordingOutput> out_;
  std::size_t index_;
};

std::expected<std::unique_ptr<audio::OutputStream>, std::string> RecordingOutput::open(
    const audio::FormatSource& format_of) {
  {
    std::lock_guard l(m_);
    if (fail_) return std::unexpected(*fail_);
  }
  auto format = format_of();  // outside the lock: it may wait for a decoder
  if (!format) return nullptr;
  std::lock_guard l(m_);
  RecordedStream s;
  s.format = *format;
  s.opened = std::chrono::steady_clock::now();
  streams_.push_back(std::move(s));
  cv_.notify_all();
  return std::make_unique<RecordingStream>(shared_from_this(), streams_.size() - 1);
}

void RecordingOutput::fail_opens(std::optional<std::string> why) {
  std::lock_guard l(m_);
  fail_ = std::move(why);
}

void RecordingOutput::on_write(std::function<void(std::size_t)> fn) {
  std::lock_guard l(m_);
  on_write_ = std::move(fn);
}

std::vector<RecordedStream> RecordingOutput::streams() {
  std::lock_guard l(m_);
  return streams_;
}

RecordedStream RecordingOutput::stream(std::size_t i) {
  std::lock_guard l(m_);
  return i < streams_.size() ? streams_[i] : RecordedStream{};
}

bool RecordingOutput::wait_opened(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout, [&] { return streams_.size() >= n; });
}

bool RecordingOutput::wait_ended(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout, [&] {
    std::size_t ended = 0;
    for (const auto& s : streams_) ended += s.ended ? 1 : 0;
    return ended >= n;
  });
}

bool RecordingOutput::wait_samples(std::size_t stream, std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  return cv_.wait_for(l, timeout,
                      [&] { return stream < streams_.size() && streams_[stream].samples.size() >= n; });
}

ScopedRecordingOutput::ScopedRecordingOutput(bool paced) : out_(std::make_shared<RecordingOutput>(paced)) {
  audio::set_audio_output(out_);
}
ScopedRecordingOutput::~ScopedRecordingOutput() { audio::set_audio_output(nullptr); }

}  // namespace brimo::test
