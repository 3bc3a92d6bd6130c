// The intro sound that plays with the splash animation, on its own thread "intro-sound".
#pragma once

#include "shell/app.h"

namespace cinderhold::intro {

// Shared state: empty until the first start; armed (holding the stop sender) from then on.
class IntroSound {
 public:
  // Arms the state and starts playback, the first time only.
  void start();
  // Sends one stop message when armed.
  void finish();
};

// The whole `intro_finished` handler: stop the sound, tell the launch gate, start "launch-grace".
void intro_finished(const shell::App& app, IntroSound& sound);

}  // namespace cinderhold::intro
