// Playback through ALSA itself, with its "default" device routed to a file by a test configuration
// (no sound card needed), and with no usable device at all.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "app/command_table.hpp"
#include "audio/output.hpp"
#include "audio/playback_state.hpp"
#include "session/session.hpp"
#include "support/sound_fixtures.hpp"
#include "support/stderr_lines.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;

class AlsaRoute : public ::testing::Test {
 protected:
  AlsaRoute() {
    audio::set_audio_output(nullptr);  // ALSA, not a recording output
    app.states().manage(auth);
    app.states().manage(std::make_shared<AudioPlaybackState>());
    std::lock_guard l(auth->mutex);
    auth->session = Session{"access", "refresh", UserInfo{"u1", "streamer@example.com", std::nullopt}};
  }
  ~AlsaRoute() override {
    if (saved_)
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    snd_config_update_free_global();
  }
  // ALSA reads the user's configuration from $XDG_CONFIG_HOME/alsa/asoundrc; the global
  // configuration is dropped so the next open reads it again.
  void configure(const std::string& asoundrc) {
    test::put(conf.path() / "alsa" / "asoundrc", asoundrc);
    ::setenv("XDG_CONFIG_HOME", conf.path().c_str(), 1);
    snd_config_update_free_global();
  }
  shell::CommandResult play(const std::string& file) {
    json args = {{"filename", file}, {"scope", "global"}, {"profileId", ""}, {"volume", 100}, {"fnId", "f"}};
    auto a = test::invoke_and_wait(commands::command_table(), app, "play_audio", args);
    if (!a.result) return std::unexpected(std::string("no answer"));
    return *a.result;
  }

  std::optional<std::string> saved_ = [] {
    const char* v = std::getenv("XDG_CONFIG_HOME");
    return v ? std::optional<std::string>(v) : std::nullopt;
  }();
  test::TempDir tmp, conf;
  test::FakeApp app{tmp.path()};
  std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
};

TEST_F(AlsaRoute, APlayedWavLeavesItsSamplesInTheRoutedFile) {
  fs::path raw = conf.path() / "out.raw";
  configure("pcm.!default { type file; slave.pcm \"null\"; file \"" + raw.string() +
            "\"; format \"raw\" }\n");
  fs::path wav = tmp.path() / "audios" / "global" / "tone.wav";
  fs::create_directories(wav.parent_path());
  test::write_tone(wav, test::Tone{.seconds = 0.25, .amplitude = 0.5});
  ASSERT_EQ(play("tone.wav").value(), nullptr);

  SF_INFO info{};
  SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr);
  std::vector<short> expected(static_cast<std::size_t>(info.frames));
  sf_readf_short(sf, expected.data(), info.frames);
  sf_close(sf);
  // The file grows as the sound is written; nothing announces its end but the size it reaches.
  std::size_t want = expected.size() * sizeof(short);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code ec;
  auto size = [&] { return fs::exists(raw, ec) ? fs::file_size(raw, ec) : 0; };
  while ((size() < want || ec) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string bytes = test::slurp(raw);
  ASSERT_EQ(bytes.size(), want);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    short got;
    std::memcpy(&got, bytes.data() + i * sizeof(short), sizeof got);
    ASSERT_NEAR(got, expected[i], 1) << i;  // 16-bit in, 16-bit out, through float at gain 1
  }
}

TEST_F(AlsaRoute, WithNoUsableDeviceTheCommandAnswersAndTheLogSaysWhy) {
  configure("pcm.!default { type hw; card 97 }\n");
  fs::path wav = tmp.path() / "audios" / "global" / "tone.wav";
  fs::create_directories(wav.parent_path());
  test::write_tone(wav, test::Tone{.seconds = 0.1});
  test::StderrLines err;
  ASSERT_EQ(play("tone.wav").value(), nullptr);
  ASSERT_TRUE(err.wait_count("[audio] ", 1));
  auto line = err.lines_with("[audio] ").at(0);
  EXPECT_NE(line.find("tone.wav"), std::string::npos) << line;
  EXPECT_NE(line.find("default"), std::string::npos) << line;
  EXPECT_EQ(err.lines_with("ALSA lib").size(), 0u);  // ALSA's own lines are kept out of the log
}

}  // namespace
}  // namespace brimo
