// Playback through the recording output: each format's gain, clamping, silence, stopping within one
// block, overlap, failures logged once, and many sounds at once.
#include "audio/playback.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <thread>

#include "support/recording_output.hpp"
#include "support/sound_fixtures.hpp"
#include "support/stderr_lines.hpp"
#include "support/test_app.hpp"

namespace brimo::audio {
namespace {

namespace fs = std::filesystem;
using test::SoundKind;
using test::Tone;

constexpr std::size_t kBlock = 44100 / 200;  // frames of one 5 ms block at 44.1 kHz

StopFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

TEST(AudioStopFlags, ALaterSoundOfAKeyStopsTheEarlierOne) {
  AudioPlaybackState state;
  auto a1 = register_stop_flag(state, "a");
  auto b1 = register_stop_flag(state, "b");
  auto empty = register_stop_flag(state, "");
  EXPECT_FALSE(*a1);
  auto a2 = register_stop_flag(state, "a");
  EXPECT_TRUE(*a1);
  EXPECT_FALSE(*a2);
  EXPECT_FALSE(*b1);
  EXPECT_FALSE(*empty);
  EXPECT_EQ(state.stop_flags.size(), 3u);
  EXPECT_EQ(state.stop_flags.at("a"), a2);
}

TEST(AudioPlayback, EachFormatPlaysAtItsGain) {
  struct Case {
    SoundKind kind;
    const char* name;
    float volume;
  };
  const Case cases[] = {
      {SoundKind::Wav, "wav", 115}, {SoundKind::Wav, "wav", 50},    {SoundKind::Ogg, "ogg", 115},
      {SoundKind::Mp3, "mp3", 115}, {SoundKind::Flac, "flac", 150}, {SoundKind::Mp3, "mp3", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.volume));
    test::ScopedRecordingOutput out(false);
    test::TempDir tmp;
    fs::path file = tmp.path() / (std::string("tone.") + c.name);
    test::write_tone(file, Tone{.kind = c.kind, .seconds = 0.3, .amplitude = 0.5});
    ASSERT_TRUE(play_audio_file(file, 100, nullptr));
    ASSERT_TRUE(play_audio_file(file, c.volume, nullptr));
    auto at_100 = out->stream(0), s = out->stream(1);
    EXPECT_EQ(s.format.rate, 44100);
    EXPECT_EQ(s.format.channels, 1);
    EXPECT_GT(s.samples.size(), 44100 * 0.25);
    // The file's own level at 100 (lossy coders overshoot a little), and the gain as the peak ratio.
    EXPECT_NEAR(at_100.peak() / (0.5 * 32767), 1.0, 0.1);
    EXPECT_NEAR(static_cast<double>(s.peak()) / at_100.peak(), c.volume / 100.0, 0.005);
    EXPECT_TRUE(s.ended);
  }
}

TEST(AudioPlayback, GainAboveFullScaleClampsInsteadOfWrapping) {
  test::ScopedRecordingOutput out(false);
  test::TempDir tmp;
  fs::path file = tmp.path() / "loud.wav";
  test::write_tone(file, Tone{.seconds = 0.1, .amplitude = 0.8});
  ASSERT_TRUE(play_audio_file(file, 200, nullptr));
  auto s = out->stream(0);
  SF_INFO info{};
  SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr);
  std::vector<float> in(static_cast<std::size_t>(info.frames));
  sf_readf_float(sf, in.data(), info.frames);
  sf_close(sf);
  ASSERT_EQ(s.samples.size(), in.size());
  EXPECT_EQ(s.peak(), 32767);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] > 0.05f) {
      ASSERT_GT(s.samples[i], 0) << i;
    }
    if (in[i] < -0.05f) {
      ASSERT_LT(s.samples[i], 0) << i;
    }
  }
}

TEST(AudioPlayback, NoVolumePlaysSilenceForTheWholeLength) {
  for (float volume : {0.0f, -5.0f}) {
    test::ScopedRecordingOutput out(false);
    test::TempDir tmp;
    fs::path file = tmp.path() / "tone.wav";
    test::write_tone(file, Tone{.seconds = 0.1});
    ASSERT_TRUE(play_audio_file(file, volume, new_flag()));
    auto s = out->stream(0);
    EXPECT_EQ(s.samples.size(), 4410u) << volume;
    EXPECT_EQ(s.peak(), 0) << volume;
  }
}

TEST(AudioPlayback, AStopIsHeardWithinOneBlock) {
  test::ScopedRecordingOutput out(true);
  test::TempDir tmp;
  fs::path file = tmp.path() / "long.wav";
  test::write_tone(file, Tone{.seconds = 3});
  auto flag = new_flag();
  ASSERT_TRUE(start_file_sound(file, 80, flag));
  ASSERT_TRUE(out->wait_samples(0, 10 * kBlock));
  std::size_t at_stop = out->stream(0).samples.size();
  flag->store(true);
  ASSERT_TRUE(out->wait_ended(1));
  auto s = out->stream(0);
  EXPECT_TRUE(s.dropped);
  EXPECT_LE(s.samples.size() - at_stop, kBlock);
}

TEST(AudioPlayback, AFlagSetBeforeTheStartPlaysNothing) {
  test::ScopedRecordingOutput out(false);
  test::TempDir tmp;
  fs::path file = tmp.path() / "tone.wav";
  test::write_tone(file, Tone{});
  auto flag = new_flag();
  flag->store(true);
  ASSERT_TRUE(play_audio_file(file, 100, flag));
  for (const auto& s : out->streams()) EXPECT_TRUE(s.samples.empty());
}

TEST(AudioPlayback, ASoundThatCannotPlayIsLoggedOnce) {
  test::TempDir tmp;
  test::put(tmp.path() / "page.mp3", "<!doctype html><html><body>not a sound</body></html>");
  fs::create_directory(tmp.path() / "folder.mp3");
  test::write_tone(tmp.path() / "tone.wav", Tone{});
  const std::pair<std::string, bool> cases[] = {
      {"page.mp3", false}, {"folder.mp3", false}, {"missing.mp3", false}, {"tone.wav", true /* no output */}};
  for (const auto& [name, no_output] : cases) {
    SCOPED_TRACE(name);
    test::ScopedRecordingOutput out(false);
    if (no_output) out->fail_opens("no card");
    test::StderrLines err;
    ASSERT_TRUE(start_file_sound(tmp.path() / name, 100, new_flag()));
    ASSERT_TRUE(err.wait_count("[audio] ", 1));
    auto lines = err.lines_with("[audio] ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(name), std::string::npos);
    if (no_output) {
      EXPECT_NE(lines[0].find("no card"), std::string::npos);
    }
    for (const auto& s : out->streams()) EXPECT_TRUE(s.samples.empty());
  }
}

TEST(AudioPlayback, FiftySoundsAtOnceEachPlayWhole) {
  test::ScopedRecordingOutput out(true);
  test::TempDir tmp;
  fs::path file = tmp.path() / "short.ogg";
  test::write_tone(file, Tone{.kind = SoundKind::Ogg, .seconds = 0.2});
  constexpr std::size_t kSounds = 50;
  for (std::size_t i = 0; i < kSounds; ++i)
    ASSERT_TRUE(start_file_sound(file, 100, i % 2 ? new_flag() : nullptr));
  ASSERT_TRUE(out->wait_ended(kSounds, std::chrono::seconds(30)));
  auto streams = out->streams();
  ASSERT_EQ(streams.size(), kSounds);
  for (const auto& s : streams) {
    EXPECT_EQ(s.samples.size(), streams[0].samples.size());
    EXPECT_FALSE(s.dropped);
  }
  // They played side by side, not one after another: all had started before the first one could end.
  auto last_open = streams[0].opened;
  for (const auto& s : streams) last_open = std::max(last_open, s.opened);
  EXPECT_LT(last_open - streams[0].opened, std::chrono::milliseconds(200));
}

TEST(AudioPlayback, BuffersPlayAtEightyPerCentAndOnlyWhenTheyAreSound) {
  test::ScopedRecordingOutput out(false);
  std::string wav = test::tone_bytes(Tone{.seconds = 0.1, .amplitude = 0.5});
  ASSERT_TRUE(play_audio_buffer(wav));
  EXPECT_NEAR(out->stream(0).peak() / (0.4 * 32767), 1.0, 0.01);
  EXPECT_FALSE(play_audio_buffer("<html>a page answering 200</html>"));
  EXPECT_FALSE(play_audio_buffer(""));
  EXPECT_EQ(out->streams().size(), 1u);
}

TEST(AudioPlayback, KindsOfData) {
  const std::pair<SoundKind, const char*> kinds[] = {
      {SoundKind::Wav, "wav"}, {SoundKind::Ogg, "ogg"}, {SoundKind::Mp3, "mp3"}, {SoundKind::Flac, "flac"}};
  for (const auto& [kind, name] : kinds) EXPECT_EQ(audio_kind_of(test::tone_bytes(Tone{.kind = kind})), name);
  std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x0A", 10) + std::string(10, '\0') +
                    test::tone_bytes(Tone{.kind = SoundKind::Mp3});
  EXPECT_EQ(audio_kind_of(id3), "mp3");
  for (std::string_view junk : {"", "hello", "<!doctype html><p>404</p>", "{\"results\":[]}"})
    EXPECT_EQ(audio_kind_of(junk), std::nullopt) << junk;
}

}  // namespace
}  // namespace brimo::audio
