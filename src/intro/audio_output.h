// The audio the intro sound needs from the platform: a WAVE decoder and an output device that plays
// one decoded sound. The SDL implementations live in sdl_audio.cpp; tests put their own output in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace cinderhold::intro {

// Interleaved PCM samples and their layout.
struct PcmSound {
  std::span<const std::uint8_t> samples;
  int sample_rate = 0;
  int channels = 0;
  // The sample encoding as an SDL_AudioFormat code (AUDIO_S16LSB, AUDIO_F32LSB, ...).
  std::uint16_t sample_format = 0;
};

// One output device for the length of one playback. The playback thread makes it, calls open()
// once and, when that succeeds, play() at most once, then stop() and close().
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Opens the system's default output device with its default configuration.
  virtual bool open() = 0;
  // Starts playing the sound once, at full volume, converted to the device's layout.
  virtual bool play(const PcmSound& sound) = 0;
  // Silences the output at once, without a fade, whether or not the sound has ended.
  virtual void stop() = 0;
  // Releases the device.
  virtual void close() = 0;
};

// A decoded WAVE file; owns the samples that `pcm` points into.
class DecodedWave {
 public:
  DecodedWave(PcmSound pcm, std::shared_ptr<const void> storage)
      : pcm_(pcm), storage_(std::move(storage)) {}
  const PcmSound& pcm() const { return pcm_; }

 private:
  PcmSound pcm_;
  std::shared_ptr<const void> storage_;
};

// Decodes a WAVE file held in memory; nothing when the data is not a WAVE file SDL can read.
std::optional<DecodedWave> decode_wave(std::span<const std::uint8_t> wave);

// Frees what SDL keeps for the calling thread (such as its last error text). A thread that used the
// decoder or an SDL output calls it as its last audio step.
void release_thread_audio_state();

// The default output device through SDL's audio subsystem.
std::unique_ptr<AudioOutput> make_sdl_audio_output();

}  // namespace cinderhold::intro
