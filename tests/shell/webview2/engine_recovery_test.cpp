// How the Windows backend rides out the engine's passing failures: the unresponsive page's stall
// on a clock of the test's own, and the steps after a failed creation.
#include "shell/webview2/engine_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cinderhold::shell::webview2 {
namespace {

using namespace std::chrono_literals;
using Clock = UnresponsivePage::Clock;

// A report `at` this long after the start, and whether it gives the page up.
struct Report {
  Clock::duration at;
  bool give_up;
};

// Every report of a sequence, in order, on one page; the answers as a list.
std::vector<bool> answers_for(UnresponsivePage& page, const std::vector<Report>& reports) {
  const Clock::time_point start{};
  std::vector<bool> answers;
  for (const Report& report : reports) answers.push_back(page.report(start + report.at));
  return answers;
}

std::vector<bool> expected_of(const std::vector<Report>& reports) {
  std::vector<bool> answers;
  for (const Report& report : reports) answers.push_back(report.give_up);
  return answers;
}

// Reports every `step` from `from` up to `to` (both included), none giving up but those `at`.
std::vector<Report> every(Clock::duration step, Clock::duration from, Clock::duration to,
                          std::vector<Clock::duration> give_up_at = {}) {
  std::vector<Report> reports;
  for (auto at = from; at <= to; at += step) {
    bool give_up = false;
    for (auto when : give_up_at) give_up = give_up || when == at;
    reports.push_back({at, give_up});
  }
  return reports;
}

std::vector<Report> joined(std::vector<Report> first, const std::vector<Report>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(UnresponsivePage, OnlyAStallThatLastsTheLimitGivesThePageUp) {
  ASSERT_EQ(kUnresponsiveLimit, 30s);
  ASSERT_EQ(kUnresponsiveQuiet, 15s);
  struct Case {
    std::string name;
    std::vector<Report> reports;
  };
  const std::vector<Case> cases = {
      // The page came back after 10 s: the reports stopped, and nothing is ever given up.
      {"a short stall", every(5s, 0s, 10s)},
      // A stall that goes on: given up at 30 s; the next report starts over, up to 30 s again.
      {"a steady stream", every(5s, 0s, 95s, {30s, 65s})},
      // Reports every 10 s still make one stall, given up at exactly the limit.
      {"reports at the limit", every(10s, 0s, 30s, {30s})},
      // A silence of 15 s ends the stall: the reports after it start a new one, given up 30 s
      // after its first report and not before.
      {"a gap of the quiet time", joined(every(5s, 0s, 10s), every(5s, 25s, 60s, {55s}))},
      // A silence just under 15 s does not: 30 s after the first report it is given up.
      {"a gap under the quiet time",
       joined(every(5s, 0s, 10s), {{24999ms, false}, {29999ms, false}, {30s, true}})},
      // Several short stalls in a row, each over before the limit, never add up.
      {"short stalls apart",
       joined(joined(every(5s, 0s, 20s), every(5s, 40s, 60s)), every(5s, 80s, 100s))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnresponsivePage page;
    EXPECT_EQ(answers_for(page, c.reports), expected_of(c.reports));
  }
}

TEST(UnresponsivePage, AResetStartsTheStallOver) {
  UnresponsivePage page;
  // 25 s into a stall the page loads again (or its process ends): the reports after that are a
  // new stall, given up 30 s after its own first report.
  EXPECT_EQ(answers_for(page, every(5s, 0s, 25s)), std::vector<bool>(6, false));
  page.reset();
  const std::vector<Report> after = every(5s, 30s, 60s, {60s});
  EXPECT_EQ(answers_for(page, after), expected_of(after));
}

TEST(CreationRetry, PausesDoubleFrom250MillisecondsAndEndWithinEightSeconds) {
  std::vector<std::chrono::milliseconds> pauses;
  for (int next = 2; next <= kCreationAttempts; ++next)
    pauses.push_back(creation_retry_delay(next));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms, 2000ms, 4000ms}));
  std::chrono::milliseconds total{};
  for (auto pause : pauses) total += pause;
  EXPECT_LT(total, 8s);
}

constexpr HRESULT kMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kInUse = HRESULT_FROM_WIN32(ERROR_BUSY);  // 0x800700AA
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
constexpr HRESULT kWindowGone = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);

struct StepCase {
  HRESULT failure;
  int attempt;
  CreationStep step;
};

std::string describe(const StepCase& c) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08lX after attempt %d",
                static_cast<unsigned long>(c.failure), c.attempt);
  return text;
}

TEST(CreationRetry, EnvironmentFailuresAreTriedAgainUnlessTheRuntimeIsMissing) {
  const std::vector<StepCase> cases = {
      {kMissing, 1, CreationStep::GiveUp},
      {kInUse, 1, CreationStep::Retry},
      {kInUse, kCreationAttempts - 1, CreationStep::Retry},
      {kInUse, kCreationAttempts, CreationStep::GiveUp},
      {E_FAIL, 1, CreationStep::Retry},
      // The environment has no environment of its own to remake: tried again like the others.
      {kInvalidState, 1, CreationStep::Retry},
      {kInvalidState, kCreationAttempts, CreationStep::GiveUp},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(after_environment_failure(c.failure, c.attempt), c.step) << describe(c);
  }
}

TEST(CreationRetry, ControllerFailuresStartAgainFromANewEnvironmentUnlessFinal) {
  const std::vector<StepCase> cases = {
      {E_FAIL, 1, CreationStep::RemakeEnvironment},
      {E_FAIL, kCreationAttempts - 1, CreationStep::RemakeEnvironment},
      {E_FAIL, kCreationAttempts, CreationStep::GiveUp},
      {kInUse, 1, CreationStep::RemakeEnvironment},
      // Another environment holds the data folder with other options: no attempt changes that.
      {kInvalidState, 1, CreationStep::GiveUp},
      // The parent window has gone, or went while the engine was making the view.
      {kWindowGone, 1, CreationStep::GiveUp},
      {E_ABORT, 1, CreationStep::GiveUp},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(after_controller_failure(c.failure, c.attempt), c.step) << describe(c);
  }
}

TEST(EnvironmentFailureBox, TheDataFolderHasItsOwnBoxAndTheRuntimesIsForTheRuntime) {
  struct Case {
    HRESULT failure;
    bool ever_made;
    EnvironmentFailureBox box;
  };
  using Box = EnvironmentFailureBox;
  const std::vector<Case> cases = {
      // The folder the engine may not use: whatever runtime is installed, its own box.
      {E_ACCESSDENIED, false, Box::DataFolder},
      {E_ACCESSDENIED, true, Box::DataFolder},
      {E_UNEXPECTED, false, Box::DataFolder},
      {E_UNEXPECTED, true, Box::DataFolder},
      // No runtime: its box, also once the engine had run (an update removed it).
      {kMissing, false, Box::RuntimeMissing},
      {kMissing, true, Box::RuntimeMissing},
      // Anything else: the runtime's box when the engine never started, else only the window.
      {E_FAIL, false, Box::RuntimeMissing},
      {kInUse, false, Box::RuntimeMissing},
      {E_FAIL, true, Box::None},
      {kInUse, true, Box::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(box_after_environment_failure(c.failure, c.ever_made), c.box)
        << describe({c.failure, 0, CreationStep::GiveUp}) << (c.ever_made ? ", made before" : "");
  }
}

// A failure that never passes is tried kCreationAttempts times in all, the first included.
TEST(CreationRetry, AFailureThatStaysIsTriedTheNumberOfAttempts) {
  for (HRESULT failure : {kInUse, E_FAIL}) {
    int attempts = 1;
    while (after_environment_failure(failure, attempts) == CreationStep::Retry) ++attempts;
    EXPECT_EQ(attempts, kCreationAttempts) << "environment";
  }
  for (HRESULT failure : {kInUse, E_FAIL}) {
    int attempts = 1;
    while (after_controller_failure(failure, attempts) != CreationStep::GiveUp) ++attempts;
    EXPECT_EQ(attempts, kCreationAttempts) << "controller";
  }
}

}  // namespace
}  // namespace cinderhold::shell::webview2
