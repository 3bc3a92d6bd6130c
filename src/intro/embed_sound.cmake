# Turns a sound file into a C++ source that defines `intro_wave()` over the file's bytes, so the
# launcher carries the sound in its own image and reads no file at run time.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<source> -P embed_sound.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Every byte as a \xNN escape, 32 bytes to a line of adjacent string literals.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REPEAT "\\\\x.." 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "    \"\\1\"\n" lines "${escaped}")
# The last, shorter line.
string(REGEX REPLACE "(^|\n)(\\\\x[^\n]+)$" "\\1    \"\\2\"\n" lines "${lines}")
file(WRITE "${OUTPUT}.new" "// Made at build time from ${INPUT}.
#include \"intro/intro_wave.h\"

namespace cinderhold::intro {
namespace {

// ${size} bytes; the literal's closing NUL is not part of the sound.
constexpr unsigned char kIntroWave[${size} + 1] =
${lines}    \"\";

}  // namespace

std::span<const std::uint8_t> intro_wave() { return {kIntroWave, ${size}}; }

}  // namespace cinderhold::intro
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
