/*
 * Spaces out page reloads by time.
 */
#include "shell/process_ends.h"

namespace cinderhold::shell {

// A refusal keeps last_reload_, so ends at 0, 50 and 60 s give true, false, true.
bool ProcessEnds::reload_after_end(std::chrono::steady_clock::time_point now) {
  if (last_reload_ && now - *last_reload_ < kProcessEndWindow) return false;
  last_reload_ = now;
  return true;
}

}  // namespace cinderhold::shell
