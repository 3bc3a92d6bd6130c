// The intro sound that plays with the splash animation, on its own thread "intro-sound".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "intro/audio_output.h"
#include "intro/stop_channel.h"
#include "shell/app.h"

namespace cinderhold::intro {

// Shared state: empty until the first start; armed (holding the stop sender) from then on.
class IntroSound {
 public:
  using OutputMaker = std::function<std::unique_ptr<AudioOutput>()>;

  // The longest the sound may play when nobody stops it, counted from the start of playback.
  static constexpr std::chrono::milliseconds kLongestPlay{10'000};

  // The embedded intro sound on the system's default output.
  IntroSound();
  // `wave` (which must outlive every playback) on outputs made by `make_output`.
  IntroSound(OutputMaker make_output, std::span<const std::uint8_t> wave,
             std::chrono::milliseconds longest_play = kLongestPlay);

  // Arms the state and starts playback, the first time only.
  void start();
  // Sends one stop message when armed.
  void finish();

 private:
  const OutputMaker make_output_;
  const std::span<const std::uint8_t> wave_;
  const std::chrono::milliseconds longest_play_;

  std::mutex lock_;
  // Set by the first start and kept for the rest of the process.
  std::optional<StopSender> stop_;
};

// The whole `intro_finished` handler: stop the sound, tell the launch gate, start "launch-grace".
void intro_finished(const shell::App& app, IntroSound& sound);

}  // namespace cinderhold::intro
