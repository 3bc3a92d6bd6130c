/*
 * Exercises the lock that keeps one copy of the program running and the message by which a later
 * copy passes on its command line. A copy takes the lock by identifier, then listens; another that
 * finds it held sends its arguments and folder instead. The timed tests bound how long a sender
 * waits when nobody answers.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace cinderhold::shell {
namespace {

using namespace std::chrono_literals;

// The process id keeps test runs side by side from taking each other's locks, and the name does so
// for the tests within one run.
std::string test_identifier(const char* name) {
  return "test.cinderhold." + std::string(name) + "." + std::to_string(::getpid());
}

TEST(SingleInstance, SecondCopyHandsOverToTheLockHolder) {
  std::string identifier = test_identifier("handover");
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  ASSERT_EQ(InstanceLock::take(identifier, lock, error), InstanceLock::Outcome::Taken) << error;

  std::unique_ptr<InstanceLock> second;
  EXPECT_EQ(InstanceLock::take(identifier, second, error), InstanceLock::Outcome::HeldElsewhere);

  std::promise<HandOver> received;
  ASSERT_EQ(lock->listen([&](HandOver hand_over) { received.set_value(std::move(hand_over)); }),
            "");
  HandOver sent{{"cinderhold", "--x"}, "/work"};
  EXPECT_TRUE(send_hand_over(identifier, sent, 1000ms));
  auto arrival = received.get_future();
  // Bounded, so a hand-over that never arrives fails the test and does not hang it in get().
  ASSERT_EQ(arrival.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(arrival.get(), sent);

  // Released, the name is free for the next copy, and nobody answers hand-overs any more.
  lock->release();
  EXPECT_FALSE(send_hand_over(identifier, sent, 200ms));
  EXPECT_EQ(InstanceLock::take(identifier, second, error), InstanceLock::Outcome::Taken) << error;
}

TEST(SingleInstance, HandOverWithoutARunningCopyFailsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_hand_over(test_identifier("nobody"), HandOver{}, 1000ms));
  // Well under the 1000 ms timeout, so waiting that out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(SingleInstance, SilentHolderDoesNotKeepTheSenderPastItsTimeout) {
  std::string identifier = test_identifier("silent");
  std::unique_ptr<InstanceLock> lock;
  std::string error;
  ASSERT_EQ(InstanceLock::take(identifier, lock, error), InstanceLock::Outcome::Taken) << error;
  // Never listening: the connection is queued but never answered.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_hand_over(identifier, HandOver{{"a"}, "/"}, 300ms));
  auto took = std::chrono::steady_clock::now() - start;
  // Shows that the sender did wait: a refused connection would return at once. The 50 ms below the
  // timeout allow for timer slack.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1500ms);
}

}  // namespace
}  // namespace cinderhold::shell
