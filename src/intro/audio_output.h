// The audio the intro sound needs from the platform: an output device that plays one sound read by
// parse_wave (wave.h). SDL's output lives in sdl_audio.cpp, waveOut's in waveout_audio_windows.cpp;
// tests put their own output in.
#pragma once

#include <memory>

#include "intro/wave.h"

namespace cinderhold::intro {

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

// Frees what the audio library keeps for the calling thread (such as SDL's last error text). A
// thread that used an output calls it as its last audio step.
void release_thread_audio_state();

#ifdef _WIN32
// The default output device through the system's waveOut functions.
std::unique_ptr<AudioOutput> make_waveout_audio_output();
inline std::unique_ptr<AudioOutput> make_system_audio_output() {
  return make_waveout_audio_output();
}
#else
// The default output device through SDL's audio subsystem.
std::unique_ptr<AudioOutput> make_sdl_audio_output();
inline std::unique_ptr<AudioOutput> make_system_audio_output() {
  return make_sdl_audio_output();
}
#endif

}  // namespace cinderhold::intro
