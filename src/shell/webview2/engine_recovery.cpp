#include "shell/webview2/engine_recovery.h"

namespace cinderhold::shell::webview2 {

bool UnresponsivePage::report(Clock::time_point now) {
  // Reports at 0, 10, 20 and 30 s reach the limit with the last; after one at 0, the next at 20
  // starts a new stall.
  if (!since_ || !last_ || now - *last_ >= kUnresponsiveQuiet) since_ = now;
  last_ = now;
  if (now - *since_ < kUnresponsiveLimit) return false;
  reset();
  return true;
}

void UnresponsivePage::reset() {
  since_.reset();
  last_.reset();
}

std::chrono::milliseconds creation_retry_delay(int next) {
  std::chrono::milliseconds delay{250};
  // Attempt 2 waits 250 ms and attempt 6 waits 4 s, 7.75 s in all.
  for (int attempt = 2; attempt < next; ++attempt) delay *= 2;
  return delay;
}

CreationStep after_environment_failure(HRESULT failure, int attempt) {
  if (failure == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return CreationStep::GiveUp;
  return attempt < kCreationAttempts ? CreationStep::Retry : CreationStep::GiveUp;
}

CreationStep after_controller_failure(HRESULT failure, int attempt) {
  if (failure == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) ||
      failure == HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE) || failure == E_ABORT) {
    return CreationStep::GiveUp;
  }
  return attempt < kCreationAttempts ? CreationStep::RemakeEnvironment : CreationStep::GiveUp;
}

EnvironmentFailureBox box_after_environment_failure(HRESULT failure, bool ever_made) {
  if (failure == E_ACCESSDENIED || failure == E_UNEXPECTED)
    return EnvironmentFailureBox::DataFolder;
  if (failure == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || !ever_made) {
    return EnvironmentFailureBox::RuntimeMissing;
  }
  return EnvironmentFailureBox::None;
}

}  // namespace cinderhold::shell::webview2
