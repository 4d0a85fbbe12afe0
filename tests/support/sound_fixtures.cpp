#include "support/sound_fixtures.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/test_app.hpp"

namespace brimo::test {

namespace {
int format_of(SoundKind kind) {
  switch (kind) {
    case SoundKind::Wav:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundKind::Ogg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundKind::Mp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case SoundKind::Flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  }
  return 0;
}
}  // namespace

void write_tone(const std::filesystem::path& path, const Tone& tone) {
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = tone.rate;
  info.channels = tone.channels;
  info.format = format_of(tone.kind);
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  auto frames = static_cast<std::size_t>(tone.seconds * tone.rate);
  std::vector<float> data(frames * static_cast<std::size_t>(tone.channels));
  for (std::size_t i = 0; i < frames; ++i) {
    float v = static_cast<float>(
        tone.amplitude * std::sin(2 * std::numbers::pi * tone.hz * static_cast<double>(i) / tone.rate));
    for (int c = 0; c < tone.channels; ++c)
      data[i * static_cast<std::size_t>(tone.channels) + static_cast<std::size_t>(c)] = v;
  }
  sf_writef_float(sf, data.data(), static_cast<sf_count_t>(frames));
  sf_close(sf);
}

std::string tone_bytes(const Tone& tone) {
  TempDir dir;
  auto p = dir.path() / "tone";
  write_tone(p, tone);
  return slurp(p);
}

}  // namespace brimo::test
