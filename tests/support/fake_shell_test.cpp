// The fake shell is called from several threads by the launch tests.
#include "support/fake_shell.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cinderhold::testing {
namespace {

TEST(FakeShell, RecordsRequestsFromManyThreads) {
  FakeApp fake;
  fake.shell->add_window("game", false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&fake] {
      for (int i = 0; i < 100; ++i) {
        if (auto game = fake.app.window("game")) {
          (void)game->show();
          (void)game->is_visible();
        }
      }
    });
  }
  // The threads hold `fake` by reference, so they must end before it is destroyed, and before the
  // log is counted.
  for (auto& thread : threads) thread.join();
  // 4 threads x 100 passes x 2 calls (show and is_visible) = 800 entries; a lost entry or a failed
  // window lookup would leave fewer.
  EXPECT_EQ(fake.shell->log().size(), 800u);
  EXPECT_TRUE(fake.shell->window("game")->visible);
}

TEST(FakeShell, RestartThrowsAndReplyCountsAnswers) {
  FakeApp fake;
  EXPECT_THROW(fake.shell->restart(), RestartRequested);
  // The request is logged even though the call throws.
  EXPECT_EQ(fake.shell->log(), std::vector<std::string>{"restart"});
  auto [reply, record] = make_recording_reply();
  reply->resolve("null");
  reply->reject("late");
  // A second answer is counted too, and leaves the first one's value in place.
  EXPECT_EQ(record->answers(), 2);
  EXPECT_EQ(record->resolved(), "null");
  EXPECT_EQ(record->rejected(), "late");
}

}  // namespace
}  // namespace cinderhold::testing
