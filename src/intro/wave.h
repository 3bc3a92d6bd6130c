// The WAVE files the launcher plays: a small reader of the RIFF container that finds the format and
// the samples, trusting nothing in the file, and refuses what the audio outputs cannot play.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace cinderhold::intro {

// The encodings of one sample that the outputs play, all little-endian.
enum class SampleFormat { U8, S16, S32, F32 };

// Interleaved PCM samples and their layout.
struct PcmSound {
  std::span<const std::uint8_t> samples;
  int sample_rate = 0;
  int channels = 0;
  SampleFormat sample_format = SampleFormat::S16;
};

int bytes_per_sample(SampleFormat format);

// The samples of a WAVE file held in memory; they point into `wave`. Nothing unless the file is a
// well-formed RIFF/WAVE with one "fmt " chunk and one "data" chunk, inside the buffer, holding
// integer PCM of 8, 16 or 32 bits or 32-bit float (plain or in the extensible format), one or two
// channels and at least one whole frame. A partial frame at the end is left out.
std::optional<PcmSound> parse_wave(std::span<const std::uint8_t> wave);

}  // namespace cinderhold::intro
