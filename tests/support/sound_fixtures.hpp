#pragma once
// Sound files made at test time with libsndfile: a sine tone of a given length and amplitude.
#include <filesystem>
#include <string>

namespace brimo::test {

enum class SoundKind { Wav, Ogg, Mp3, Flac };

struct Tone {
  SoundKind kind = SoundKind::Wav;
  double seconds = 0.2;
  double amplitude = 0.5;  // of full scale
  int rate = 44100;
  int channels = 1;
  double hz = 441.0;
};

// Writes the tone; fails the current test when libsndfile cannot.
void write_tone(const std::filesystem::path& path, const Tone& tone);
// The file's bytes of such a tone.
std::string tone_bytes(const Tone& tone);

}  // namespace brimo::test
