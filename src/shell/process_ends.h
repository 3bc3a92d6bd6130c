// How often a window's page is loaded again after the process behind it has ended: the first
// time, or the first time after a quiet minute. An end within a minute of the last reload is the
// same trouble again, and loading once more would only repeat it. Pure bookkeeping: the caller
// hands in the time.
#pragma once

#include <chrono>
#include <optional>

namespace cinderhold::shell {

// How long after one reload another end counts as the same trouble.
inline constexpr std::chrono::seconds kProcessEndWindow{60};

class ProcessEnds {
 public:
  // Whether to load the page again after an end at `now`.
  bool reload_after_end(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_reload_;
};

}  // namespace cinderhold::shell
