/*
 * Feeds parse_wave with the real intro sound and with small WAV files put together in memory.
 * fmt_body or extensible_body makes the format chunk, samples() makes recognisable data, and
 * wave_of wraps the chunks in a RIFF header with sizes that are right unless a case asks for a
 * wrong one. Two tables then drive the tests: files that must be read, with the expected channels,
 * format and bytes, and files that must give no sound at all.
 */
#include "intro/wave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intro/intro_wave.h"

namespace cinderhold::intro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `size` bytes of `value`, lowest first, as RIFF stores numbers: 48,000 in 4 bytes
// becomes 80 BB 00 00.
void put(Bytes& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put(Bytes& bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// The defaults describe a consistent 48 kHz stereo 16-bit PCM format, so a case names just the
// field it changes.
struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48'000;
  std::uint16_t bits = 16;
  // Overrides of the derived fields, when not zero.
  std::uint16_t block_align = 0;
  std::uint32_t byte_rate = 0;
};

Bytes fmt_body(const Fmt& f) {
  // Bytes in one frame: 2 channels × 16 bits / 8 = 4, which gives a byte rate of 48,000 × 4 =
  // 192,000. An override of the alignment also feeds the byte rate, so the two still agree with
  // each other.
  std::uint16_t align = f.block_align ? f.block_align : f.channels * f.bits / 8;
  Bytes body;
  put(body, f.tag, 2);
  put(body, f.channels, 2);
  put(body, f.rate, 4);
  put(body, f.byte_rate ? f.byte_rate : f.rate * align, 4);
  put(body, align, 2);
  put(body, f.bits, 2);
  return body;
}

// The extensible format around integer PCM (1) or float (3).
Bytes extensible_body(std::uint16_t sub_format, std::uint16_t bits, std::uint16_t valid_bits) {
  Bytes body = fmt_body({.tag = 0xfffe, .bits = bits});
  // The number of bytes that follow this field: 2 for the valid bits, 4 for the speaker mask and
  // 16 for the sub-format, whose first 2 bytes vary here and whose other 14 are fixed. With the 16
  // basic bytes and this field the body is 40 bytes long.
  put(body, 22, 2);
  put(body, valid_bits, 2);
  put(body, 3, 4);  // front left and right
  put(body, sub_format, 2);
  for (std::uint8_t byte : {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71}) {
    body.push_back(byte);
  }
  return body;
}

struct Chunk {
  std::string tag;
  Bytes body;
  // The size written in the header, when it should lie.
  std::optional<std::uint32_t> stated_size = std::nullopt;
};

// A RIFF/WAVE file of `chunks`, each odd-sized chunk padded; `riff_extra` is added to the RIFF
// size field.
Bytes wave_of(const std::vector<Chunk>& chunks, std::int64_t riff_extra = 0) {
  Bytes content;
  put(content, "WAVE");
  for (const Chunk& chunk : chunks) {
    put(content, chunk.tag);
    // The stated size leaves out the 8-byte chunk header and any pad byte. Overriding it changes
    // the number alone; the body keeps its real length.
    put(content, chunk.stated_size.value_or(static_cast<std::uint32_t>(chunk.body.size())), 4);
    content.insert(content.end(), chunk.body.begin(), chunk.body.end());
    // Chunks start at even offsets, so a 5-byte body takes 8 + 5 + 1 = 14 bytes in the file.
    if (chunk.body.size() % 2 == 1) content.push_back(0);
  }
  Bytes file;
  put(file, "RIFF");
  // Counts "WAVE" and the chunks but not the 8 bytes before them. A positive `riff_extra` makes
  // the header promise bytes that the file does not have.
  put(file, static_cast<std::uint32_t>(content.size() + riff_extra), 4);
  file.insert(file.end(), content.begin(), content.end());
  return file;
}

// Gives 1, 8, 15 and so on, wrapping at 256. A shorter run is a prefix of a longer one, so
// samples(8) is what must remain of samples(10) once half a frame is dropped.
Bytes samples(std::size_t count) {
  Bytes bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return bytes;
}

TEST(Wave, ReadsTheIntroSoundAsStereo48kHz16Bit) {
  std::optional<PcmSound> sound = parse_wave(intro_wave());
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->sample_rate, 48'000);
  EXPECT_EQ(sound->channels, 2);
  EXPECT_EQ(sound->sample_format, SampleFormat::S16);
  // Comparing addresses shows that the result is a view into the input and not a copy. The samples
  // start after 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header.
  EXPECT_EQ(sound->samples.data(), intro_wave().data() + 44);
  EXPECT_EQ(sound->samples.size(), 777'600u);
}

TEST(Wave, FindsFormatAndSamplesAmongOtherChunks) {
  struct Case {
    const char* name;
    Bytes file;
    int channels;
    SampleFormat format;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"odd-sized chunk before, padded",
       wave_of({{"LIST", samples(5)}, {"fmt ", fmt_body({})}, {"data", samples(8)}}), 2,
       SampleFormat::S16, samples(8)},
      {"data before fmt, trailing bytes after the RIFF chunk",
       [] {
         Bytes file = wave_of({{"data", samples(4)}, {"fmt ", fmt_body({.channels = 1})}});
         // Added after the RIFF size was written, so these four bytes lie outside the RIFF chunk
         // and must not be read as another chunk header.
         put(file, "junk");
         return file;
       }(),
       1, SampleFormat::S16, samples(4)},
      {"partial last frame left out", wave_of({{"fmt ", fmt_body({})}, {"data", samples(10)}}), 2,
       SampleFormat::S16, samples(8)},
      {"odd-sized data as the last chunk without its pad byte",
       [] {
         Bytes file =
             wave_of({{"fmt ", fmt_body({.channels = 1, .bits = 8})}, {"data", samples(3)}});
         file.pop_back();
         // Keeps the RIFF size in step with the removed pad byte: 4 + 24 + 12 = 40 becomes 39. The
         // size fits in its lowest byte and is not zero, so no borrow is needed.
         file[4] -= 1;
         return file;
       }(),
       1, SampleFormat::U8, samples(3)},
      {"32-bit integer", wave_of({{"fmt ", fmt_body({.bits = 32})}, {"data", samples(8)}}), 2,
       SampleFormat::S32, samples(8)},
      {"32-bit float", wave_of({{"fmt ", fmt_body({.tag = 3, .bits = 32})}, {"data", samples(8)}}),
       2, SampleFormat::F32, samples(8)},
      {"extensible float", wave_of({{"fmt ", extensible_body(3, 32, 32)}, {"data", samples(8)}}), 2,
       SampleFormat::F32, samples(8)},
      {"extensible 16-bit", wave_of({{"fmt ", extensible_body(1, 16, 16)}, {"data", samples(8)}}),
       2, SampleFormat::S16, samples(8)},
  };
  for (const Case& c : cases) {
    // The sound refers to the bytes of `c.file`, which stay alive in `cases` while they are
    // compared.
    std::optional<PcmSound> sound = parse_wave(c.file);
    ASSERT_TRUE(sound) << c.name;
    EXPECT_EQ(sound->channels, c.channels) << c.name;
    EXPECT_EQ(sound->sample_format, c.format) << c.name;
    EXPECT_EQ(Bytes(sound->samples.begin(), sound->samples.end()), c.expected) << c.name;
  }
}

TEST(Wave, RefusesMalformedFilesAndWhatTheOutputsCannotPlay) {
  // A well-formed pair that the cases below reuse, so that the part a case alters is the reason
  // for its refusal.
  const Chunk fmt{"fmt ", fmt_body({})};
  const Chunk data{"data", samples(8)};
  struct Case {
    const char* name;
    Bytes file;
  };
  // Sample data is sized to whole frames where the format is the point: 12 bytes are two 24-bit
  // stereo frames, so that case cannot fail for want of a frame. The stated size 0xffffffff would
  // wrap a 32-bit sum of offset and size and look as if it fitted.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"header only", wave_of({})},
      {"truncated inside the fmt chunk",
       [&] {
         Bytes file = wave_of({fmt, data});
         // 12 bytes of RIFF header, 8 of chunk header and 10 of the 16 bytes in the fmt body.
         return Bytes(file.begin(), file.begin() + 30);
       }()},
      {"RIFF size past the end", wave_of({fmt, data}, 2)},
      {"not RIFF",
       [&] {
         Bytes file = wave_of({fmt, data});
         file[0] = 'X';
         return file;
       }()},
      {"not WAVE",
       [&] {
         Bytes file = wave_of({fmt, data});
         file[8] = 'A';
         return file;
       }()},
      {"no fmt chunk", wave_of({data})},
      {"no data chunk", wave_of({fmt})},
      {"two fmt chunks", wave_of({fmt, fmt, data})},
      {"two data chunks", wave_of({fmt, data, data})},
      {"data size past the end", wave_of({fmt, {"data", samples(8), 12}})},
      {"data size past the end by the largest size",
       wave_of({fmt, {"data", samples(8), 0xffffffff}})},
      {"chunk header cut off", wave_of({fmt, data, {"LI", {}}})},
      {"no whole frame", wave_of({fmt, {"data", samples(3)}})},
      {"short fmt chunk", wave_of({{"fmt ", Bytes(14, 1)}, data})},
      {"zero channels", wave_of({{"fmt ", fmt_body({.channels = 0, .block_align = 4})}, data})},
      {"six channels", wave_of({{"fmt ", fmt_body({.channels = 6})}, {"data", samples(12)}})},
      {"zero sample rate", wave_of({{"fmt ", fmt_body({.rate = 0})}, data})},
      {"24-bit", wave_of({{"fmt ", fmt_body({.bits = 24})}, {"data", samples(12)}})},
      {"compressed", wave_of({{"fmt ", fmt_body({.tag = 2, .bits = 4})}, data})},
      {"64-bit float",
       wave_of({{"fmt ", fmt_body({.tag = 3, .bits = 64})}, {"data", samples(16)}})},
      {"block align contradicts", wave_of({{"fmt ", fmt_body({.block_align = 6})}, data})},
      {"byte rate contradicts", wave_of({{"fmt ", fmt_body({.byte_rate = 1000})}, data})},
      {"extensible with fewer valid bits", wave_of({{"fmt ", extensible_body(1, 32, 24)}, data})},
      {"extensible of an unknown sub-format",
       wave_of({{"fmt ", extensible_body(2, 16, 16)}, data})},
      {"extensible cut short",
       [&] {
         Bytes body = extensible_body(1, 16, 16);
         // Cuts the 40-byte body inside the sub-format, while its extension size still says 22.
         body.resize(30);
         return wave_of({{"fmt ", body}, data});
       }()},
  };
  for (const Case& c : cases) EXPECT_FALSE(parse_wave(c.file)) << c.name;
}

}  // namespace
}  // namespace cinderhold::intro
