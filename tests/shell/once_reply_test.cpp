// A bridge call is answered once: the first of resolve and reject wins, from whichever thread.
#include "shell/once_reply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace cinderhold::shell {
namespace {

// Stands in for a real bridge reply: it counts what gets through to the two send hooks, so a
// dropped answer leaves no trace in either counter.
class CountingReply final : public OnceReply {
 public:
  std::atomic<int> results{0};
  std::atomic<int> errors{0};
  // Overwritten by every send and not guarded by a lock, so it holds the first answer only as long
  // as a reply sends once.
  std::string first;

 private:
  void send_result(const std::string& json) override {
    first = json;
    ++results;
  }
  void send_error(const std::string& message) override {
    first = message;
    ++errors;
  }
};

TEST(OnceReply, TheFirstAnswerIsSentAndEveryLaterOneDropped) {
  CountingReply resolved;
  resolved.resolve("1");
  resolved.reject("late");
  resolved.resolve("2");
  EXPECT_EQ(resolved.results, 1);
  EXPECT_EQ(resolved.errors, 0);
  EXPECT_EQ(resolved.first, "1");

  CountingReply rejected;
  rejected.reject("refused");
  rejected.resolve("late");
  EXPECT_EQ(rejected.results, 0);
  EXPECT_EQ(rejected.errors, 1);
  EXPECT_EQ(rejected.first, "refused");
}

// Two threads resolve and two reject in each round, on a fresh reply. Either kind may win, so only
// the sum of the counters is fixed.
TEST(OnceReply, AnswersRacingFromManyThreadsSendOnce) {
  for (int round = 0; round < 50; ++round) {
    CountingReply reply;
    std::vector<std::thread> answering;
    for (int i = 0; i < 4; ++i) {
      answering.emplace_back([&reply, i] {
        if (i % 2 == 0) {
          reply.resolve(std::to_string(i));
        } else {
          reply.reject(std::to_string(i));
        }
      });
    }
    // The threads hold a reference to reply, so they must end before it is read and destroyed.
    for (std::thread& thread : answering) thread.join();
    EXPECT_EQ(reply.results + reply.errors, 1);
  }
}

}  // namespace
}  // namespace cinderhold::shell
