// The shell's entry for Windows builds until they have a web view backend: the launcher starts,
// finds no way to show its windows and stops with that error.
#include "shell/run.h"

namespace cinderhold::shell {

Status run(ShellOptions, std::shared_ptr<const StateRegistry>) {
  return Status::error("no web view: this Windows build has no web view backend yet");
}

}  // namespace cinderhold::shell
