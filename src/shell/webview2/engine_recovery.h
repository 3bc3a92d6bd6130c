// How the Windows backend rides out the engine's passing failures: plain decisions over plain
// data, which the shell acts on.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace cinderhold::shell::webview2 {

// A page whose renderer has stopped responding. The engine reports it again every few seconds for
// as long as it lasts, and the page may well come back with its state: only a page that stays
// unresponsive for kUnresponsiveLimit is given up on. A stall ends when no report has come for
// kUnresponsiveQuiet.
inline constexpr std::chrono::seconds kUnresponsiveLimit{30};
inline constexpr std::chrono::seconds kUnresponsiveQuiet{15};

class UnresponsivePage {
 public:
  using Clock = std::chrono::steady_clock;
  // One report at `now`: whether the page has now been unresponsive for the limit; the stall then
  // counts as over, and the next report starts a new one.
  bool report(Clock::time_point now);
  // The page's process ended or the page loaded again.
  void reset();

 private:
  std::optional<Clock::time_point> since_;
  std::optional<Clock::time_point> last_;
};

// What follows a failed attempt to make the engine's environment or a view's controller.
enum class CreationStep { Retry, RemakeEnvironment, GiveUp };

// Attempts in all, the first included; with the pauses of creation_retry_delay they take under
// eight seconds.
inline constexpr int kCreationAttempts = 6;

// The pause before attempt `next` (2, 3, ...): 250 ms, doubling.
std::chrono::milliseconds creation_retry_delay(int next);

// After attempt `attempt` (1, 2, ...) to make the environment failed with `failure`. A missing
// runtime is final; anything else may pass, such as the data folder still held by the browser
// process of a copy that has just ended.
CreationStep after_environment_failure(HRESULT failure, int attempt);

// After attempt `attempt` to make a view's controller failed with `failure`. A failed controller
// is asked for again from a new environment (the runtime may have been updated meanwhile, and the
// old environment's version removed), within the attempts. Final: ERROR_INVALID_STATE (another
// environment holds the same data folder with other options, which no attempt changes), a parent
// window that has gone (ERROR_INVALID_WINDOW_HANDLE) and a creation the engine aborted (E_ABORT,
// the parent window destroyed before the creation was done).
CreationStep after_controller_failure(HRESULT failure, int attempt);

// What the player is told when the environment could not be made (after its retries), given
// whether one was made before in this process.
enum class EnvironmentFailureBox {
  // Only the window that asked fails.
  None,
  // The runtime's box: it is missing, or it never started.
  RuntimeMissing,
  // The data folder's box: the engine was refused the folder (E_ACCESSDENIED), or met a
  // permission problem there (E_UNEXPECTED); no runtime would do better.
  DataFolder,
};
EnvironmentFailureBox box_after_environment_failure(HRESULT failure, bool ever_made);

}  // namespace cinderhold::shell::webview2
