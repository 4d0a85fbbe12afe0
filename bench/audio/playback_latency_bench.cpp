// Time from a "play_audio" request to the first sample written to the output: through the recording
// output, and through ALSA with "default" routed to a file, next to a bare libsndfile read and ALSA
// write of the same file in the same run (the two ALSA figures interleaved, one sound at a time).
// Goals: through ALSA within 1.2x of the bare path, and a median under 20 ms.
#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/command_table.hpp"
#include "audio/output.hpp"
#include "audio/playback_state.hpp"
#include "session/session.hpp"
#include "support/recording_output.hpp"
#include "support/sound_fixtures.hpp"
#include "support/test_app.hpp"

namespace brimo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wraps an output and notes when a stream's first write returned and when the stream closed.
class Probe final : public audio::AudioOutput {
 public:
  explicit Probe(std::shared_ptr<audio::AudioOutput> inner) : inner_(std::move(inner)) {}
  std::expected<std::unique_ptr<audio::OutputStream>, std::string> open(
      const audio::FormatSource& f) override {
    auto t0 = Clock::now();
    {
      std::lock_guard l(m_);
      start_us.push_back(std::chrono::duration<double, std::micro>(t0 - requested_).count());
    }
    Clock::duration waited{};
    auto s = inner_->open([&] {
      auto w0 = Clock::now();
      auto format = f();
      waited = Clock::now() - w0;
      std::lock_guard l(m_);
      wait_us.push_back(std::chrono::duration<double, std::micro>(waited).count());
      return format;
    });
    {
      std::lock_guard l(m_);
      open_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0 - waited).count());
    }
    if (!s || !*s) return s;
    return std::make_unique<Stream>(this, std::move(*s));
  }
  std::vector<double> open_us;   // how long each stream took to open, not counting the wait for its format
  std::vector<double> start_us;  // from the request to the stream's open
  std::vector<double> wait_us;   // the open's wait for its format
  // Before each request, with its time.
  void arm(Clock::time_point requested) {
    std::lock_guard l(m_);
    requested_ = requested;
    first_.reset();
    closed_ = false;
  }
  std::optional<Clock::time_point> wait() {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(5), [&] { return closed_; });
    return first_;
  }

 private:
  struct Stream final : audio::OutputStream {
    Stream(Probe* p, std::unique_ptr<audio::OutputStream> s) : probe(p), inner(std::move(s)) {}
    ~Stream() override {
      inner.reset();
      std::lock_guard l(probe->m_);
      probe->closed_ = true;
      probe->cv_.notify_all();
    }
    std::expected<void, std::string> write(std::span<const std::int16_t> samples) override {
      auto r = inner->write(samples);
      if (!seen) {
        seen = true;
        auto t = Clock::now();
        std::lock_guard l(probe->m_);
        probe->first_ = t;
      }
      return r;
    }
    bool drain(const std::atomic<bool>* stop) override { return inner->drain(stop); }
    void drop() override { inner->drop(); }
    Probe* probe;
    std::unique_ptr<audio::OutputStream> inner;
    bool seen = false;
  };
  std::shared_ptr<audio::AudioOutput> inner_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> first_;
  Clock::time_point requested_;
  bool closed_ = false;
};

struct Setup {
  test::TempDir tmp, conf;
  test::FakeApp app{tmp.path()};
  fs::path wav;
  Setup() {
    test::put(conf.path() / "alsa" / "asoundrc",
              "pcm.!default { type file; slave.pcm \"null\"; file \"/dev/null\"; format \"raw\" }\n");
    ::setenv("XDG_CONFIG_HOME", conf.path().c_str(), 1);
    auto auth = std::make_shared<AuthState>();
    auth->session = Session{"access", "refresh", UserInfo{"u1", "streamer@example.com", std::nullopt}};
    app.states().manage(auth);
    app.states().manage(std::make_shared<AudioPlaybackState>());
    wav = tmp.path() / "audios" / "global" / "tone.wav";
    fs::create_directories(wav.parent_path());
    test::write_tone(wav, test::Tone{.seconds = 0.05, .channels = 2});
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Sends "play_audio" and answers the time to the first written sample.
std::optional<double> via_command(Probe& probe, int i) {
  json args = {{"filename", "tone.wav"},
               {"scope", "global"},
               {"profileId", ""},
               {"volume", 80},
               {"fnId", "bench-" + std::to_string(i % 4)}};
  auto t0 = Clock::now();
  probe.arm(t0);
  shell::invoke_handler(commands::command_table(), setup().app,
                        shell::Request{"play_audio", args, nullptr, [](auto) {}});
  auto t1 = probe.wait();
  if (!t1) return std::nullopt;
  return std::chrono::duration<double, std::micro>(*t1 - t0).count();
}

// The same work on the caller's thread with nothing around it: open, decode one block, write it.
std::optional<double> bare() {
  auto t0 = Clock::now();
  SF_INFO info{};
  SNDFILE* sf = sf_open(setup().wav.c_str(), SFM_READ, &info);
  snd_pcm_t* pcm = nullptr;
  if (!sf || snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return std::nullopt;
  snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                     static_cast<unsigned>(info.channels), static_cast<unsigned>(info.samplerate), 1, 40000);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  snd_pcm_sw_params_set_start_threshold(pcm, sw, static_cast<snd_pcm_uframes_t>(info.samplerate / 200));
  snd_pcm_sw_params(pcm, sw);
  const int block = info.samplerate / 200;
  std::vector<float> in(static_cast<std::size_t>(block * info.channels));
  std::vector<std::int16_t> out(in.size());
  sf_count_t n = sf_readf_float(sf, in.data(), block);
  for (std::size_t k = 0; k < static_cast<std::size_t>(n * info.channels); ++k)
    out[k] = static_cast<std::int16_t>(std::lrintf(std::clamp(in[k] * 0.8f, -1.0f, 1.0f) * 32767.0f));
  snd_pcm_writei(pcm, out.data(), static_cast<snd_pcm_uframes_t>(n));
  auto t1 = Clock::now();
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  sf_close(sf);
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_PlayToFirstSample_Recording(benchmark::State& s) {
  auto probe = std::make_shared<Probe>(std::make_shared<test::RecordingOutput>(false));
  audio::set_audio_output(probe);
  std::vector<double> us;
  int i = 0;
  for (auto _ : s) {
    auto d = via_command(*probe, i++);
    if (!d) {
      s.SkipWithError("no sample reached the output");
      break;
    }
    s.SetIterationTime(*d / 1e6);
    us.push_back(*d);
  }
  s.counters["p50_us"] = median(us);
  audio::set_audio_output(nullptr);
}
BENCHMARK(BM_PlayToFirstSample_Recording)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_PlayToFirstSample_AlsaVsBare(benchmark::State& s) {
  setup();
  auto probe = std::make_shared<Probe>(audio::alsa_output());
  audio::set_audio_output(probe);
  std::vector<double> path_us, bare_us;
  int i = 0;
  for (auto _ : s) {
    // Both start from the same state, in turns: after a quiet spell (arg 1: a request after a pause,
    // the cores idle) or right after the previous sound (arg 0: a burst of key presses).
    std::optional<double> d, b;
    for (int k = 0; k < 2; ++k) {
      if (s.range(0)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if ((i + k) % 2 == 0)
        d = via_command(*probe, i);
      else
        b = bare();
    }
    ++i;
    if (!d || !b) {
      s.SkipWithError("ALSA's file route did not open");
      break;
    }
    s.SetIterationTime(*d / 1e6);
    path_us.push_back(*d);
    bare_us.push_back(*b);
  }
  double p = median(path_us), b = median(bare_us);
  s.counters["path_p50_us"] = p;
  s.counters["bare_p50_us"] = b;
  s.counters["ratio"] = b > 0 ? p / b : 0;
  s.counters["open_p50_us"] = median(probe->open_us);
  s.counters["start_p50_us"] = median(probe->start_us);
  s.counters["wait_p50_us"] = median(probe->wait_us);
  std::printf(
      "%s: play_audio -> first sample through ALSA: median %.0f us (goal < 20000 us: %s); bare libsndfile + "
      "ALSA "
      "%.0f us; ratio %.2f (goal <= 1.20: %s)\n",
      s.range(0) ? "after a pause" : "in a burst", p, p < 20000 ? "met" : "NOT met", b, b > 0 ? p / b : 0,
      b > 0 && p / b <= 1.2 ? "met" : "NOT met");
  audio::set_audio_output(nullptr);
}
BENCHMARK(BM_PlayToFirstSample_AlsaVsBare)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

}  // namespace
}  // namespace brimo

BENCHMARK_MAIN();
