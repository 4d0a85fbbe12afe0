#pragma once
// Sound playback: a library file or downloaded bytes decoded by libsndfile while they play, each sound
// on a thread of its own with its own output stream.
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/playback_state.hpp"

namespace brimo::audio {

// Plays a file at `volume` per cent (no upper limit; samples clamp at full scale; 0 or less is
// silence). Blocks its thread until the sound ends or the flag is set.
std::expected<void, std::string> play_audio_file(const std::filesystem::path& path, float volume,
                                                 const StopFlag& stop);
// A library file opened for playing, its header read: no device is touched.
struct OpenedFile;
using OpenedFileResult = std::expected<std::shared_ptr<OpenedFile>, std::string>;
OpenedFileResult open_audio_file(const std::filesystem::path& path);
// Plays bytes held in memory at 0.8 of their level, to their end.
std::expected<void, std::string> play_audio_buffer(std::string_view bytes);

// The bodies of a sound's thread: play, and write a failure to the log once.
void play_audio_thread(const std::filesystem::path& path, float volume, const StopFlag& stop);
// A library file's sound as its command hands it over: the file opened (or why not), its volume and
// its stop flag.
struct OpenedSound {
  std::filesystem::path path;
  OpenedFileResult file;
  float volume = 0;
  StopFlag stop;
};
// As play_audio_thread, for a sound still being checked and opened on another thread: the device
// opens meanwhile. Nothing means its command refused it: the device closes unused and nothing is
// logged.
void play_opened_thread(const std::shared_future<std::optional<OpenedSound>>& sound);
void preview_audio_thread(const std::string& bytes);

// Start the sound on a thread of its own (a parked one or a new one) and let it go; a failure of the
// sound is logged once. An error only when the system refuses the thread.
std::expected<void, std::string> start_file_sound(std::filesystem::path path, float volume, StopFlag stop);
std::expected<void, std::string> start_buffer_sound(std::string bytes);
// Runs `sound` on such a thread: for a command that wakes it before its own checks are done, so that
// the device opens while they run (play_opened_thread). An exception that escapes it is logged.
std::expected<void, std::string> start_sound(std::function<void()> sound);

namespace playback_detail {
// For tests: while set, starting a sound fails as when the system refuses a thread.
void refuse_threads(bool refuse);
}  // namespace playback_detail

// The library extension ("wav", "ogg", "mp3", "flac") of data that decodes as sound, or nothing.
std::optional<std::string> audio_kind_of(std::string_view bytes);
std::optional<std::string> audio_kind_of_file(const std::filesystem::path& path);

}  // namespace brimo::audio
