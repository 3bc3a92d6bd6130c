/*
 * Walks the chunks of a RIFF file in memory, checks the format chunk against the few layouts that
 * can be played, and returns a view of the sample bytes without copying them. Chunks may come in
 * either order and unknown ones are skipped, so the result is put together only after the walk.
 * Each size read from the file is compared with the bytes that remain before it is used to slice.
 */
#include "intro/wave.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace cinderhold::intro {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xfffe;
// The sub-format GUID of the extensible format after its first two bytes (the format tag).
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr int kMaxSampleRate = 768'000;

// Goes from the last byte to the first, so bytes 80 bb give 0xbb80 = 48000. The caller must have
// checked that the bytes are there, and size may be at most 4.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

bool tag_is(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view tag) {
  return std::memcmp(bytes.data() + offset, tag.data(), 4) == 0;
}

struct Format {
  int sample_rate;
  int channels;
  SampleFormat sample_format;
  std::size_t block_align;
};

// Reads the fixed 16 bytes first; for the extensible format the real tag comes from the
// sub-format, so both kinds pass the same checks below.
std::optional<Format> read_format(std::span<const std::uint8_t> chunk) {
  if (chunk.size() < 16) return std::nullopt;
  std::uint32_t tag = little_endian(chunk, 0, 2);
  std::uint32_t channels = little_endian(chunk, 2, 2);
  std::uint32_t sample_rate = little_endian(chunk, 4, 4);
  std::uint32_t byte_rate = little_endian(chunk, 8, 4);
  std::uint32_t block_align = little_endian(chunk, 12, 2);
  std::uint32_t bits = little_endian(chunk, 14, 2);
  if (tag == kFormatExtensible) {
    // cbSize, valid bits, channel mask and the sub-format GUID follow.
    if (chunk.size() < 40 || little_endian(chunk, 16, 2) < 22) return std::nullopt;
    // Samples padded inside a wider container, such as 24 valid bits in 32, are refused.
    if (little_endian(chunk, 18, 2) != bits) return std::nullopt;
    if (std::memcmp(chunk.data() + 26, kGuidTail, sizeof kGuidTail) != 0) return std::nullopt;
    tag = little_endian(chunk, 24, 2);
  }
  std::optional<SampleFormat> format;
  if (tag == kFormatPcm && bits == 8) format = SampleFormat::U8;
  if (tag == kFormatPcm && bits == 16) format = SampleFormat::S16;
  if (tag == kFormatPcm && bits == 32) format = SampleFormat::S32;
  if (tag == kFormatFloat && bits == 32) format = SampleFormat::F32;
  if (!format || channels < 1 || channels > 2) return std::nullopt;
  if (sample_rate < 1 || sample_rate > kMaxSampleRate) return std::nullopt;
  // For 16-bit stereo at 48000 Hz this demands 2 * 16 / 8 = 4 bytes per frame and 192000 per
  // second. The limits checked above keep the product within 32 bits.
  if (block_align != channels * bits / 8 || byte_rate != sample_rate * block_align) {
    return std::nullopt;
  }
  return Format{static_cast<int>(sample_rate), static_cast<int>(channels), *format, block_align};
}

}  // namespace

int bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return 1;
    case SampleFormat::S16:
      return 2;
    case SampleFormat::S32:
    case SampleFormat::F32:
      return 4;
  }
  return 0;
}

std::optional<PcmSound> parse_wave(std::span<const std::uint8_t> wave) {
  if (wave.size() < 12 || !tag_is(wave, 0, "RIFF") || !tag_is(wave, 8, "WAVE")) return std::nullopt;
  std::uint64_t riff_size = little_endian(wave, 4, 4);
  // The RIFF size counts from offset 8 and so includes the four bytes of "WAVE".
  if (riff_size < 4 || riff_size > wave.size() - 8) return std::nullopt;
  // Bytes after the RIFF chunk are not part of the file.
  std::span<const std::uint8_t> riff = wave.subspan(0, 8 + riff_size);

  std::optional<Format> format;
  std::optional<std::span<const std::uint8_t>> data;
  std::size_t at = 12;
  // The pad byte can carry the offset one past the end, hence the less-than test.
  while (at < riff.size()) {
    if (riff.size() - at < 8) return std::nullopt;
    std::uint64_t size = little_endian(riff, at + 4, 4);
    // The check above for 8 header bytes keeps this subtraction from wrapping around.
    if (size > riff.size() - at - 8) return std::nullopt;
    std::span<const std::uint8_t> body = riff.subspan(at + 8, size);
    if (tag_is(riff, at, "fmt ")) {
      if (format) return std::nullopt;
      format = read_format(body);
      if (!format) return std::nullopt;
    } else if (tag_is(riff, at, "data")) {
      if (data) return std::nullopt;
      data = body;
    }
    // Chunks start on even offsets: an odd-sized chunk is followed by one pad byte (which a last
    // chunk may lack).
    at += 8 + size + (size & 1);
  }
  if (!format || !data) return std::nullopt;
  // An accepted format has a block_align of at least 1, so the division is defined; 10 bytes of
  // 4-byte frames give 2 frames, and 8 bytes are kept.
  std::size_t whole_frames = data->size() / format->block_align;
  if (whole_frames == 0) return std::nullopt;
  return PcmSound{data->first(whole_frames * format->block_align), format->sample_rate,
                  format->channels, format->sample_format};
}

}  // namespace cinderhold::intro
