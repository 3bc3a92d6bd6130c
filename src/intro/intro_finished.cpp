/*
 * Silences the sound before telling the launch gate, which may reveal or close windows within that
 * same call.
 */
#include "intro/intro_sound.h"
#include "launch/launch.h"

namespace cinderhold::intro {

void intro_finished(const shell::App& app, IntroSound& sound) {
  sound.finish();
  if (auto launch = app.state<launch::Launch>()) launch->mark_intro_finished(app);
  launch::start_launch_grace(app);
}

}  // namespace cinderhold::intro
