// Windows builds until they have a sound output: no decoder and a device that never opens, so the
// intro stays silent and ends as it does on a machine without sound.
#include "intro/audio_output.h"

namespace cinderhold::intro {
namespace {

class NoOutput final : public AudioOutput {
 public:
  bool open() override { return false; }
  bool play(const PcmSound&) override { return false; }
  void stop() override {}
  void close() override {}
};

}  // namespace

std::optional<DecodedWave> decode_wave(std::span<const std::uint8_t>) {
  return std::nullopt;
}

void release_thread_audio_state() {}

std::unique_ptr<AudioOutput> make_sdl_audio_output() {
  return std::make_unique<NoOutput>();
}

}  // namespace cinderhold::intro
