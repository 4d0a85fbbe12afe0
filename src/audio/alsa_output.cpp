// Sound output on ALSA. Each stream opens its own PCM, so the system's mixer (dmix, PipeWire's or
// PulseAudio's ALSA plugin) mixes simultaneous sounds; nothing is held open while no sound plays.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/output.hpp"

namespace brimo::audio {

namespace {

// ALSA would print its own lines for every device that does not open; the caller logs one line instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

constexpr unsigned kPeriodUs = 5000;   // one block, the stop check's granularity
constexpr unsigned kBufferUs = 40000;  // what the device holds ahead
constexpr auto kDrainSlack = std::chrono::seconds(2);

class AlsaStream final : public OutputStream {
 public:
  AlsaStream(snd_pcm_t* pcm, int channels) : pcm_(pcm), channels_(channels) {}
  ~AlsaStream() override { snd_pcm_close(pcm_); }

  std::expected<void, std::string> write(std::span<const std::int16_t> samples) override {
    const std::int16_t* p = samples.data();
    auto frames = static_cast<snd_pcm_uframes_t>(samples.size() / static_cast<std::size_t>(channels_));
    auto stalled_since = std::chrono::steady_clock::now();
    while (frames > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, frames);
      if (n == -EAGAIN) {
        // The device is full: wait for room, but not for ever on one that stopped taking sound.
        if (std::chrono::steady_clock::now() - stalled_since > kDrainSlack)
          return std::unexpected(std::string("the audio device stopped taking sound"));
        snd_pcm_wait(pcm_, 100);
        continue;
      }
      stalled_since = std::chrono::steady_clock::now();
      if (n < 0) {
        n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        if (n < 0) return std::unexpected(std::string(snd_strerror(static_cast<int>(n))));
        continue;
      }
      p += n * channels_;
      frames -= static_cast<snd_pcm_uframes_t>(n);
    }
    return {};
  }

  // Polls instead of snd_pcm_drain, which can neither be stopped nor be bounded: what is left is at
  // most the buffer, so a device that stops consuming (a suspended sound server) is given up on
  // after a while instead of holding the thread.
  bool drain(const std::atomic<bool>* stop) override {
    // A short sound may never have reached the start threshold.
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::microseconds(kBufferUs) + kDrainSlack;
    for (;;) {
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm_, &delay) < 0 || delay <= 0)
        return false;
      if (stop && stop->load(std::memory_order_relaxed)) {
        drop();
        return true;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        drop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void drop() override { snd_pcm_drop(pcm_); }

 private:
  snd_pcm_t* pcm_;
  int channels_;
};

std::expected<snd_pcm_t*, std::string> open_pcm(const std::string& name) {
  snd_pcm_t* pcm = nullptr;
  // Non-blocking: a busy device answers at once instead of holding the open, and writes wait with a bound.
  int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) return std::unexpected(name + ": " + snd_strerror(err));
  return pcm;
}

// Closes the device when it does not take the format.
std::expected<snd_pcm_t*, std::string> configure(snd_pcm_t* pcm, const std::string& name,
                                                 const OutputFormat& f) {
  int err =
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                         static_cast<unsigned>(f.channels), static_cast<unsigned>(f.rate), 1, kBufferUs);
  if (err < 0) {
    snd_pcm_close(pcm);
    return std::unexpected(name + ": " + snd_strerror(err));
  }
  // Start on the first block instead of a full buffer, so the sound begins as soon as it is decoded.
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) == 0) {
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(f.rate) * kPeriodUs / 1000000;
    snd_pcm_sw_params_set_start_threshold(pcm, sw, period > 0 ? period : 1);
    snd_pcm_sw_params(pcm, sw);
  }
  return pcm;
}

std::expected<snd_pcm_t*, std::string> open_device(const std::string& name, const OutputFormat& f) {
  auto pcm = open_pcm(name);
  if (!pcm) return pcm;
  return configure(*pcm, name, f);
}

// Playback devices after "default", in ALSA's order. "null" discards sound, so it is no output.
std::vector<std::string> other_devices() {
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return names;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* io = snd_device_name_get_hint(*h, "IOID");
    bool output = !io || std::string_view(io) == "Output";
    if (name && output && std::string_view(name) != "default" && std::string_view(name) != "null")
      names.emplace_back(name);
    free(name);
    free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

class AlsaOutput final : public AudioOutput {
 public:
  AlsaOutput() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quiet_alsa_errors); });
  }

  // "default" opens while the decoder may still be reading the file's header; its opening is most of
  // the device's cost. The others are only tried once the format is known.
  std::expected<std::unique_ptr<OutputStream>, std::string> open(const FormatSource& format_of) override {
    auto first = open_pcm("default");
    std::optional<OutputFormat> format = format_of();
    if (!format) {
      if (first) snd_pcm_close(*first);
      return nullptr;
    }
    if (first) first = configure(*first, "default", *format);
    if (first) return std::make_unique<AlsaStream>(*first, format->channels);
    std::string why = first.error();
    for (const auto& name : other_devices()) {
      auto pcm = open_device(name, *format);
      if (pcm) return std::make_unique<AlsaStream>(*pcm, format->channels);
      why += "; " + pcm.error();
    }
    return std::unexpected("no audio output opened (" + why + ")");
  }
};

std::mutex g_output_mutex;
std::shared_ptr<AudioOutput> g_output;

}  // namespace

std::shared_ptr<AudioOutput> alsa_output() { return std::make_shared<AlsaOutput>(); }

std::shared_ptr<AudioOutput> audio_output() {
  std::lock_guard lock(g_output_mutex);
  if (!g_output) g_output = alsa_output();
  return g_output;
}

void set_audio_output(std::shared_ptr<AudioOutput> output) {
  std::lock_guard lock(g_output_mutex);
  g_output = std::move(output);
}

}  // namespace brimo::audio
