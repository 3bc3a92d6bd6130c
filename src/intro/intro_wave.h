// The intro sound as it is built into the launcher: a canonical PCM WAVE file (stereo, 48 kHz,
// 16-bit, 4.05 s) made by tools/sound/make-intro-sound and embedded at build time.
#pragma once

#include <cstdint>
#include <span>

namespace cinderhold::intro {

// The whole WAVE file, header included.
std::span<const std::uint8_t> intro_wave();

}  // namespace cinderhold::intro
