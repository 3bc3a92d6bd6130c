#include <SDL.h>
#include <alsa/asoundlib.h>

#include <climits>
#include <vector>

#include "intro/audio_output.h"

namespace cinderhold::intro {
namespace {

SDL_AudioFormat sdl_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return AUDIO_U8;
    case SampleFormat::S16:
      return AUDIO_S16LSB;
    case SampleFormat::S32:
      return AUDIO_S32LSB;
    case SampleFormat::F32:
      return AUDIO_F32LSB;
  }
  return AUDIO_S16LSB;
}

// ALSA writes its own complaints to standard error when SDL tries it on a machine without a sound
// card; the launcher's standard error carries only the launcher's lines.
void discard_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// SDL's audio subsystem and one device opened on it, both released by close() or the destructor.
class SdlAudioOutput final : public AudioOutput {
 public:
  SdlAudioOutput() = default;
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;
  ~SdlAudioOutput() override { close(); }

  bool open() override {
    snd_lib_error_set_handler(discard_alsa_message);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystem_ = true;
    SDL_AudioSpec wanted{};
    if (SDL_GetDefaultAudioInfo(nullptr, &wanted, 0) != 0) {
      // The driver cannot tell its preferred layout; ask for the sound's own and take any change.
      wanted = SDL_AudioSpec{};
      wanted.freq = 48000;
      wanted.format = AUDIO_S16SYS;
      wanted.channels = 2;
    }
    wanted.callback = nullptr;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &device_spec_, SDL_AUDIO_ALLOW_ANY_CHANGE);
    return device_ != 0;
  }

  bool play(const PcmSound& sound) override {
    if (device_ == 0 || sound.samples.size() > INT_MAX) return false;
    std::vector<std::uint8_t> converted = convert(sound);
    if (converted.empty()) return false;
    if (SDL_QueueAudio(device_, converted.data(), static_cast<Uint32>(converted.size())) != 0) {
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void stop() override {
    if (device_ == 0) return;
    SDL_PauseAudioDevice(device_, 1);
    SDL_ClearQueuedAudio(device_);
  }

  void close() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }

 private:
  // The sound in the device's sample format, channel count and rate; empty on failure.
  std::vector<std::uint8_t> convert(const PcmSound& sound) const {
    using Stream = std::unique_ptr<SDL_AudioStream, decltype(&SDL_FreeAudioStream)>;
    Stream stream(SDL_NewAudioStream(sdl_format(sound.sample_format),
                                     static_cast<Uint8>(sound.channels), sound.sample_rate,
                                     device_spec_.format, device_spec_.channels, device_spec_.freq),
                  &SDL_FreeAudioStream);
    if (!stream) return {};
    if (SDL_AudioStreamPut(stream.get(), sound.samples.data(),
                           static_cast<int>(sound.samples.size())) != 0 ||
        SDL_AudioStreamFlush(stream.get()) != 0) {
      return {};
    }
    std::vector<std::uint8_t> converted(
        static_cast<std::size_t>(SDL_AudioStreamAvailable(stream.get())));
    int got =
        SDL_AudioStreamGet(stream.get(), converted.data(), static_cast<int>(converted.size()));
    if (got <= 0) return {};
    converted.resize(static_cast<std::size_t>(got));
    return converted;
  }

  bool subsystem_ = false;
  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec device_spec_{};
};

}  // namespace

void release_thread_audio_state() {
  SDL_TLSCleanup();
}

std::unique_ptr<AudioOutput> make_sdl_audio_output() {
  return std::make_unique<SdlAudioOutput>();
}

}  // namespace cinderhold::intro
