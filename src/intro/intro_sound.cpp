#include "intro/intro_sound.h"

#include <utility>

#include "base/thread.h"
#include "intro/intro_wave.h"

namespace cinderhold::intro {
namespace {

// Body of the thread "intro-sound": plays the sound once and stops it on the first stop message,
// or `longest_play` after playback began. Every failure just ends the thread, silently.
void play_intro(const IntroSound::OutputMaker& make_output, std::span<const std::uint8_t> wave,
                std::chrono::milliseconds longest_play, StopReceiver stop) {
  struct ThreadAudioState {
    ~ThreadAudioState() { release_thread_audio_state(); }
  } released_last;
  std::unique_ptr<AudioOutput> output = make_output();
  if (!output || !output->open()) return;
  std::optional<PcmSound> sound = parse_wave(wave);
  if (!sound || !output->play(*sound)) {
    output->close();
    return;
  }
  stop.wait_until(std::chrono::steady_clock::now() + longest_play);
  output->stop();
  output->close();
}

}  // namespace

IntroSound::IntroSound() : IntroSound(make_system_audio_output, intro_wave()) {}

IntroSound::IntroSound(OutputMaker make_output, std::span<const std::uint8_t> wave,
                       std::chrono::milliseconds longest_play)
    : make_output_(std::move(make_output)), wave_(wave), longest_play_(longest_play) {}

void IntroSound::start() {
  std::lock_guard guard(lock_);
  if (stop_) return;
  auto [sender, receiver] = make_stop_channel();
  stop_.emplace(std::move(sender));
  // A thread that cannot start means no sound; the state stays armed all the same.
  (void)base::start_detached_thread(
      "intro-sound",
      [make_output = make_output_, wave = wave_, longest_play = longest_play_,
       receiver = std::move(receiver)] { play_intro(make_output, wave, longest_play, receiver); });
}

void IntroSound::finish() {
  std::lock_guard guard(lock_);
  if (stop_) stop_->send();
}

}  // namespace cinderhold::intro
