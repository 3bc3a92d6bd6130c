// How a main-frame load that did not simply succeed is judged: the one decision that both engines
// share. Each engine fills in what it knows of the load in plain facts; the judgement says whether
// the window's failure hook hears of it, and what the view shows afterwards.
#pragma once

#include <optional>
#include <string>

#include "shell/window_settings.h"

namespace cinderhold::shell {

struct LoadEnd {
  enum class Cause {
    // The engine gave up on the load (no answer, a refused certificate, a broken connection), or
    // the host answered with an error status.
    Failed,
    // The host or a proxy asked for credentials, and none were given: it did answer.
    CredentialsRequired,
    // The page, the launcher or the engine stopped the load, or another load replaced it.
    Stopped,
    // The answer became a download instead of a page.
    Download,
    // The host answered and its answer shows, but the engine gives no status to judge it by (an
    // engine too old to tell it with a failed load): the view shows what the host sent.
    Answered,
  };

  std::string address;
  Cause cause = Cause::Failed;
  // The engine's reason in words, for the stderr line.
  std::string reason;
  // The status of the answer the engine received; 0 when none came or the engine does not say.
  int http_status = 0;
  // Whether the view shows a document of its own after the load: the page it had before, kept, or
  // the host's answer. False for a blank page.
  bool page_rendered = false;
};

// The failure the window's hook hears of; absent when the load's end is no failure of the host: a
// stop, a download, an answer without a status, or any end after the host answered with a status
// below 400.
std::optional<LoadFailure> judge_load_end(const LoadEnd& end);

}  // namespace cinderhold::shell
