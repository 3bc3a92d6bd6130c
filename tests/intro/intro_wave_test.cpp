/*
 * Checks the intro sound in two forms, the WAV resource on disk and the copy built into the
 * program. The header fields and the size are checked on the file, then the embedded bytes are
 * compared with it, so what holds for one holds for the other. The loudness test can therefore
 * read the embedded copy and skip a fixed 44-byte header.
 */
#include "intro/intro_wave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cinderhold::intro {
namespace {

// A file that cannot be opened gives an empty vector, which the size check in the first test turns
// into a failure.
std::vector<std::uint8_t> read_resource() {
  std::ifstream file(INTRO_WAV_PATH, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string text(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return {bytes.begin() + offset, bytes.begin() + offset + 4};
}

// Little-endian, read from the last byte down: 80 BB 00 00 becomes 0, 0, 0xBB and then 0xBB80,
// which is 48,000.
std::uint32_t field(const std::vector<std::uint8_t>& bytes, std::size_t offset, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

TEST(IntroWave, IsACanonicalStereo48kHz16BitWaveOf4050Milliseconds) {
  std::vector<std::uint8_t> wave = read_resource();
  // Stops the test on a wrong size, as the reads below index without checking. 44 header bytes and
  // 777,600 of samples make 777,644; the RIFF size leaves out the first 8.
  ASSERT_EQ(wave.size(), 777'644u);
  EXPECT_EQ(text(wave, 0), "RIFF");
  EXPECT_EQ(field(wave, 4, 4), 777'636u);
  EXPECT_EQ(text(wave, 8), "WAVE");
  EXPECT_EQ(text(wave, 12), "fmt ");
  EXPECT_EQ(field(wave, 16, 4), 16u);
  EXPECT_EQ(field(wave, 20, 2), 1u);  // PCM
  EXPECT_EQ(field(wave, 22, 2), 2u);
  EXPECT_EQ(field(wave, 24, 4), 48'000u);
  EXPECT_EQ(field(wave, 28, 4), 192'000u);
  EXPECT_EQ(field(wave, 32, 2), 4u);
  EXPECT_EQ(field(wave, 34, 2), 16u);
  EXPECT_EQ(text(wave, 36), "data");
  EXPECT_EQ(field(wave, 40, 4), 777'600u);
}

TEST(IntroWave, LaunchersCopyIsTheResourceByteForByte) {
  std::vector<std::uint8_t> wave = read_resource();
  std::span<const std::uint8_t> embedded = intro_wave();
  // Must hold before memcmp, which reads wave.size() bytes from both sides.
  ASSERT_EQ(embedded.size(), wave.size());
  EXPECT_EQ(std::memcmp(embedded.data(), wave.data(), wave.size()), 0);
}

TEST(IntroWave, StaysBelowMinusOneDecibelAndEndsInSilence) {
  std::span<const std::uint8_t> samples = intro_wave().subspan(44);
  auto sample = [&](std::size_t index) {
    // The cast restores the sign: FF FF combines to 65,535 and becomes -1.
    return static_cast<std::int16_t>(samples[2 * index] | samples[2 * index + 1] << 8);
  };
  int peak = 0;
  for (std::size_t i = 0; i < samples.size() / 2; ++i)
    peak = std::max(peak, std::abs(int{sample(i)}));
  // Full scale is 32,768, and 32,768 × 10^(-1/20) is about 29,204.5.
  EXPECT_LT(peak, 29'205);  // -1 dBFS
  EXPECT_GT(peak, 3'277);   // and well above -20 dBFS: not silent
  int tail = 0;             // the last 10 ms
  // 10 ms at 48 kHz are 480 frames, so 960 samples over two channels.
  for (std::size_t i = samples.size() / 2 - 960; i < samples.size() / 2; ++i) {
    tail = std::max(tail, std::abs(int{sample(i)}));
  }
  EXPECT_LT(tail, 33);  // below -60 dBFS
}

}  // namespace
}  // namespace cinderhold::intro
