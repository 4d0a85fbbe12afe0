#pragma once
// Where decoded sound goes: a small output interface (ALSA in the program, a recording sink in tests),
// one stream per sound.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace brimo::audio {

struct OutputFormat {
  int rate = 44100;
  int channels = 2;
};

// One sound's stream of interleaved signed 16-bit frames.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Queues the samples; blocks while the device has no room for them.
  virtual std::expected<void, std::string> write(std::span<const std::int16_t> samples) = 0;
  // Waits until everything queued has played. With a stop flag it looks at the flag every 5 ms and,
  // once it is set, falls silent at once; answers whether it was stopped.
  virtual bool drain(const std::atomic<bool>* stop) = 0;
  // Falls silent at once, dropping what is queued.
  virtual void drop() = 0;
};

// The format of the stream being opened; it may wait until the decoder knows it. Nothing when there
// is nothing to play after all.
using FormatSource = std::function<std::optional<OutputFormat>()>;

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Asks `format` at most once, and may open the device before asking it, so that the device and the
  // decoder open side by side. A null stream when `format` answered nothing.
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> open(const FormatSource& format) = 0;
};

// ALSA: "default", then the other playback devices in the order ALSA lists them.
std::shared_ptr<AudioOutput> alsa_output();

// The process's output; ALSA unless a test or bench installed another.
std::shared_ptr<AudioOutput> audio_output();
void set_audio_output(std::shared_ptr<AudioOutput> output);

}  // namespace brimo::audio
