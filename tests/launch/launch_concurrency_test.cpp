/*
 * Lets four threads send a launch its events in different orders and checks in the fake shell's
 * log that it acted exactly once. Each round builds a new application and a new Launch, starts the
 * threads, joins them and only then counts log lines. A shown game window or a script run in the
 * splash window stands for the action. The rounds take turns between a game launch, an update
 * launch and a game launch whose page fails, so both kinds of action are raced.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "launch/launch.h"
#include "support/fake_shell.h"

namespace cinderhold::launch {
namespace {

using cinderhold::testing::FakeApp;

int count_lines(const FakeApp& fake, std::string_view prefix) {
  int count = 0;
  for (const std::string& line : fake.shell->log()) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// Several threads complete the decision at the same moment, over and over: one of them acts.
TEST(LaunchConcurrency, ActionRunsExactlyOnceUnderConcurrentOperations) {
  constexpr int kRounds = 60;
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 40;
  for (int round = 0; round < kRounds; ++round) {
    // Every third round the game page also fails while the others race to reveal it.
    const bool game = round % 3 != 1;
    // Rounds 0, 3, 6 reveal the game, rounds 1, 4, 7 end on a status page, and in rounds 2, 5, 8
    // either may happen.
    const bool page_fails = round % 3 == 2;
    FakeApp fake;
    auto launch = std::make_shared<Launch>();
    fake.states->manage(launch);
    fake.shell->add_window("splash", true);
    if (game) fake.shell->add_window("game", false);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int call = 0; call < kCallsPerThread; ++call) {
          // The offset t makes the threads start on different cases, so different events meet from
          // the first call on. In 40 calls each thread reaches each case 10 times.
          switch ((call + t) % 4) {
            case 0:
              launch->record_outcome(fake.app, game ? LaunchOutcome::Game : LaunchOutcome::Update);
              break;
            case 1:
              launch->mark_intro_finished(fake.app);
              break;
            case 2:
              launch->mark_game_ready(fake.app);
              break;
            case 3:
              // In this case call % 8 == 3 holds only for thread 0, at calls 3, 11, 19, 27 and 35.
              // The other threads report the page ready here, so failure and readiness race.
              if (page_fails && call % 8 == 3) {
                launch->record_game_page_failure(fake.app);
              } else if (game) {
                launch->mark_game_ready(fake.app);
              } else {
                launch->record_window_failure(fake.app);
              }
              break;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();

    if (page_fails) {
      // Either event may win the race, so only the sum is fixed: both actions, or none, would be
      // wrong.
      EXPECT_EQ(count_lines(fake, "show game") + count_lines(fake, "script splash"), 1)
          << "round " << round;
    } else if (game) {
      EXPECT_EQ(count_lines(fake, "show game"), 1) << "round " << round;
      EXPECT_EQ(count_lines(fake, "script splash"), 0) << "round " << round;
    } else {
      EXPECT_EQ(count_lines(fake, "script splash"), 1) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace cinderhold::launch
