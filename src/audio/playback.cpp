#include "audio/playback.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/output.hpp"
#include "core/log.hpp"
#include "core/shared_library.hpp"

namespace brimo::audio {

namespace fs = std::filesystem;

StopFlag register_stop_flag(AudioPlaybackState& state, const std::string& key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(state.mutex);
  auto [it, inserted] = state.stop_flags.try_emplace(key, flag);
  if (!inserted) {
    it->second->store(true, std::memory_order_relaxed);
    it->second = flag;
  }
  return flag;
}

namespace {

// ---- readers libsndfile decodes from ----------------------------------------------------------------

struct MemoryReader {
  std::string_view data;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* u) { return static_cast<sf_count_t>(static_cast<MemoryReader*>(u)->data.size()); }
sf_count_t mem_seek(sf_count_t offset, int whence, void* u) {
  auto* r = static_cast<MemoryReader*>(u);
  sf_count_t base = whence == SEEK_CUR ? r->pos : whence == SEEK_END ? mem_length(u) : 0;
  r->pos = std::clamp<sf_count_t>(base + offset, 0, mem_length(u));
  return r->pos;
}
sf_count_t mem_read(void* ptr, sf_count_t count, void* u) {
  auto* r = static_cast<MemoryReader*>(u);
  sf_count_t n = std::clamp<sf_count_t>(mem_length(u) - r->pos, 0, count);
  std::memcpy(ptr, r->data.data() + r->pos, static_cast<std::size_t>(n));
  r->pos += n;
  return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_tell(void* u) { return static_cast<MemoryReader*>(u)->pos; }

// A file read through an 8,192-byte buffer as the sound plays.
struct FileReader {
  std::FILE* file = nullptr;
  sf_count_t size = 0;
  ~FileReader() {
    if (file) std::fclose(file);
  }
};

sf_count_t file_length(void* u) { return static_cast<FileReader*>(u)->size; }
sf_count_t file_seek(sf_count_t offset, int whence, void* u) {
  auto* r = static_cast<FileReader*>(u);
  if (fseeko(r->file, offset, whence) != 0) return -1;
  return ftello(r->file);
}
sf_count_t file_read(void* ptr, sf_count_t count, void* u) {
  return static_cast<sf_count_t>(
      std::fread(ptr, 1, static_cast<std::size_t>(count), static_cast<FileReader*>(u)->file));
}
sf_count_t file_tell(void* u) { return ftello(static_cast<FileReader*>(u)->file); }

SF_VIRTUAL_IO memory_io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
SF_VIRTUAL_IO file_io{file_length, file_seek, file_read, mem_write, file_tell};

std::expected<void, std::string> open_file_reader(const fs::path& path, FileReader& r) {
  // O_NONBLOCK: a named pipe must not hold the thread waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  r.file = ::fdopen(fd, "rb");
  if (!r.file) {
    ::close(fd);
    return std::unexpected(std::generic_category().message(errno));
  }
  std::setvbuf(r.file, nullptr, _IOFBF, 8192);
  r.size = st.st_size;
  return {};
}

// ---- decoding ---------------------------------------------------------------------------------------

// libsndfile's entry points. The decoder is opened with the first sound, not at start (see
// core/shared_library.hpp).
struct Sndfile {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_readf_float) readf_float;
  decltype(&sf_close) close;
  decltype(&sf_strerror) strerror;
};

const std::expected<Sndfile, std::string>& load_sndfile() {
  static const auto loaded =
      shared_library::load_table<Sndfile>(BRIMO_SNDFILE_SONAME, [](shared_library::Library& so, Sndfile& f) {
        so.need(f.open_virtual, "sf_open_virtual");
        so.need(f.readf_float, "sf_readf_float");
        so.need(f.close, "sf_close");
        so.need(f.strerror, "sf_strerror");
      });
  return loaded;
}

// The table, where a decoder is already open: only a successful load opens one.
const Sndfile& sndfile() { return *load_sndfile(); }

struct Decoder {
  SNDFILE* sf = nullptr;
  SF_INFO info{};
  ~Decoder() {
    if (sf) sndfile().close(sf);
  }
};

std::optional<std::string> kind_name(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return "wav";
    case SF_FORMAT_OGG:
      return "ogg";
    case SF_FORMAT_MPEG:
      return "mp3";
    case SF_FORMAT_FLAC:
      return "flac";
    default:
      return std::nullopt;
  }
}

// libsndfile recognises the container from its content (RIFF WAVE, Ogg, MPEG audio with ID3v2 tags
// skipped, FLAC); any other kind it knows is refused here, as is a format no output could take.
std::expected<void, std::string> open_decoder(SF_VIRTUAL_IO& io, void* user, Decoder& d) {
  if (const auto& loaded = load_sndfile(); !loaded) return std::unexpected(loaded.error());
  d.sf = sndfile().open_virtual(&io, SFM_READ, &d.info, user);
  if (!d.sf) return std::unexpected(std::string("not a sound file (") + sndfile().strerror(nullptr) + ")");
  if (!kind_name(d.info.format)) return std::unexpected(std::string("not a WAV, Ogg, MP3 or FLAC sound"));
  if (d.info.channels < 1 || d.info.channels > 8 || d.info.samplerate < 1000 || d.info.samplerate > 384000)
    return std::unexpected(std::string("unsupported channel count or sample rate"));
  return {};
}

// What a sound plays, asked once its device is opening, so that what it needs can still be getting
// ready elsewhere meanwhile. No decoder: the sound was refused before it started (nothing to play, and
// nothing to log).
struct Playable {
  Decoder* decoder = nullptr;
  float gain = 0;
  const std::atomic<bool>* stop = nullptr;
  bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};
using PlayableSource = std::function<std::expected<Playable, std::string>()>;

// Decodes and plays in 5 ms blocks; the flag is looked at before the device takes the format, before
// each block and while the end drains. A decoder's failure comes before the device's.
std::expected<void, std::string> play(const PlayableSource& source) {
  std::optional<std::expected<Playable, std::string>> sound;
  auto stream = audio_output()->open([&]() -> std::optional<OutputFormat> {
    sound = source();
    if (!*sound || !(*sound)->decoder || (*sound)->stopped()) return std::nullopt;
    const SF_INFO& info = (*sound)->decoder->info;
    return OutputFormat{info.samplerate, info.channels};
  });
  if (!sound) sound = source();  // the output failed before it asked
  if (!*sound) return std::unexpected(sound->error());
  const Playable& p = **sound;
  if (!p.decoder) return {};
  if (!stream) return std::unexpected(stream.error());
  if (!*stream) return {};  // stopped before it started
  Decoder& d = *p.decoder;
  const auto channels = static_cast<std::size_t>(d.info.channels);
  const sf_count_t block = std::max(1, d.info.samplerate / 200);
  std::vector<float> in(static_cast<std::size_t>(block) * channels);
  std::vector<std::int16_t> out(in.size());
  for (;;) {
    if (p.stopped()) {
      (*stream)->drop();
      return {};
    }
    sf_count_t n = sndfile().readf_float(d.sf, in.data(), block);
    if (n <= 0) break;
    std::size_t samples = static_cast<std::size_t>(n) * channels;
    for (std::size_t i = 0; i < samples; ++i) {
      // Clamped after the gain: a boost past full scale saturates instead of wrapping into noise.
      float v = std::clamp(in[i] * p.gain, -1.0f, 1.0f);
      out[i] = static_cast<std::int16_t>(std::lrintf(v * 32767.0f));
    }
    if (auto w = (*stream)->write(std::span(out.data(), samples)); !w) return std::unexpected(w.error());
  }
  (*stream)->drain(p.stop);
  return {};
}

// A sound whose flag is already set opens no device.
std::expected<void, std::string> play(Decoder& d, float gain, const std::atomic<bool>* stop) {
  Playable now{&d, gain, stop};
  if (now.stopped()) return {};
  return play([&now]() -> std::expected<Playable, std::string> { return now; });
}

float gain_of(float volume) { return volume > 0 ? volume / 100.0f : 0.0f; }

void log_failure(std::string_view what, std::string_view why) {
  log::line("[audio] som não tocado: " + std::string(what) + ": " + std::string(why));
}

}  // namespace

// The decoder reads through the reader, so the two stay together, in one place.
struct OpenedFile {
  FileReader reader;
  Decoder decoder;  // after the reader: it closes first
};

OpenedFileResult open_audio_file(const fs::path& path) {
  auto file = std::make_shared<OpenedFile>();
  if (auto r = open_file_reader(path, file->reader); !r) return std::unexpected(r.error());
  if (auto r = open_decoder(file_io, &file->reader, file->decoder); !r) return std::unexpected(r.error());
  return file;
}

std::expected<void, std::string> play_audio_file(const fs::path& path, float volume, const StopFlag& stop) {
  auto file = open_audio_file(path);
  if (!file) return std::unexpected(file.error());
  return play((*file)->decoder, gain_of(volume), stop.get());
}

std::expected<void, std::string> play_audio_buffer(std::string_view bytes) {
  MemoryReader reader{bytes};
  Decoder d;
  if (auto r = open_decoder(memory_io, &reader, d); !r) return r;
  return play(d, 0.8f, nullptr);
}

std::optional<std::string> audio_kind_of(std::string_view bytes) {
  MemoryReader reader{bytes};
  Decoder d;
  if (!open_decoder(memory_io, &reader, d)) return std::nullopt;
  // A decoder that accepts the header must also yield some sound.
  float probe[64];
  if (sndfile().readf_float(d.sf, probe, 64 / d.info.channels) <= 0) return std::nullopt;
  return kind_name(d.info.format);
}

std::optional<std::string> audio_kind_of_file(const fs::path& path) {
  FileReader reader;
  if (!open_file_reader(path, reader)) return std::nullopt;
  Decoder d;
  if (!open_decoder(file_io, &reader, d)) return std::nullopt;
  return kind_name(d.info.format);
}

namespace {

// Threads of the sounds. A thread whose sound ended waits, parked on a condition variable and taking
// no CPU, for the next sound for up to a minute before it ends, at most four of them; a sound that
// finds none parked gets a new thread. Each sound still has a thread to itself for its whole length,
// and a parked thread spares the next sound the thread start and the cold core it would land on.
class SoundThreads {
 public:
  std::expected<void, std::string> run(std::function<void()> sound) {
    {
      std::lock_guard lock(m_);
      if (!refuse_ && parked_ > queued_.size()) {
        queued_.push_back(std::move(sound));
        cv_.notify_one();
        return {};
      }
    }
    try {
      if (refuse_) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      std::thread([this, sound = std::move(sound)]() mutable { serve(std::move(sound)); }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("the playback thread could not start: ") + e.what());
    }
    return {};
  }

  void refuse(bool refuse) { refuse_ = refuse; }

 private:
  static constexpr std::size_t kMaxParked = 4;
  static constexpr auto kParkedFor = std::chrono::minutes(1);

  void serve(std::function<void()> sound) {
    for (;;) {
      try {
        sound();
      } catch (const std::exception& e) {
        log_failure("som", e.what());  // a thread of its own: nothing above it would catch this
      }
      sound = nullptr;
      std::unique_lock lock(m_);
      if (parked_ >= kMaxParked) return;
      ++parked_;
      bool got = cv_.wait_for(lock, kParkedFor, [&] { return !queued_.empty(); });
      --parked_;
      if (!got) return;
      sound = std::move(queued_.front());
      queued_.pop_front();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queued_;
  std::size_t parked_ = 0;
  std::atomic<bool> refuse_{false};
};

SoundThreads& sound_threads() {
  static auto* threads = new SoundThreads;  // never destroyed: parked threads may outlive main()
  return *threads;
}

}  // namespace

void playback_detail::refuse_threads(bool refuse) { sound_threads().refuse(refuse); }

void play_audio_thread(const fs::path& path, float volume, const StopFlag& stop) {
  if (auto r = play_audio_file(path, volume, stop); !r) log_failure(path.filename().string(), r.error());
}

void play_opened_thread(const std::shared_future<std::optional<OpenedSound>>& ready) {
  auto source = [&ready]() -> std::expected<Playable, std::string> {
    const std::optional<OpenedSound>& sound = ready.get();
    if (!sound) return Playable{};
    if (!sound->file) return std::unexpected(sound->file.error());
    return Playable{&(*sound->file)->decoder, gain_of(sound->volume), sound->stop.get()};
  };
  if (auto r = play(source); !r) log_failure(ready.get()->path.filename().string(), r.error());
}

void preview_audio_thread(const std::string& bytes) {
  if (auto r = play_audio_buffer(bytes); !r) log_failure("prévia", r.error());
}

std::expected<void, std::string> start_sound(std::function<void()> sound) {
  return sound_threads().run(std::move(sound));
}

std::expected<void, std::string> start_file_sound(fs::path path, float volume, StopFlag stop) {
  return sound_threads().run(
      [path = std::move(path), volume, stop = std::move(stop)] { play_audio_thread(path, volume, stop); });
}

std::expected<void, std::string> start_buffer_sound(std::string bytes) {
  // std::function needs a copyable callable: the bytes go behind a shared pointer.
  auto held = std::make_shared<std::string>(std::move(bytes));
  return sound_threads().run([held] { preview_audio_thread(*held); });
}

}  // namespace brimo::audio
