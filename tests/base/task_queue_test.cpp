/*
 * Covers the order in which a TaskQueue runs its tasks, how it asks for wakes and what closing
 * does to it. The queue calls the function it was built with when a post needs a wake, and
 * run_pending then runs what has been queued. Some tests drive it from the real thread in Loop,
 * others call run_pending by hand so that batches and wakes can be counted exactly. call_on_loop
 * adds the blocking case, where a caller waits for a task's result.
 */
#include "base/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cinderhold::base {
namespace {

// A stand-in event loop: a thread that runs the queue each time it is woken.
class Loop {
 public:
  // The wake function runs inside post, on the posting thread, so the count is guarded by mutex_.
  Loop()
      : queue_([this] {
          std::lock_guard lock(mutex_);
          ++wakes_;
          signal_.notify_one();
          return true;
        }),
        thread_([this] { run(); }) {}
  // Work already announced is still run before the join returns, because run() leaves only once it
  // has served every wake.
  ~Loop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      signal_.notify_one();
    }
    thread_.join();
  }
  TaskQueue& queue() { return queue_; }
  int wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

 private:
  void run() {
    int served = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Counting wakes instead of setting a flag means one that arrives during run_pending is
        // not lost. If wakes_ goes from 1 to 3 meanwhile, the wait passes at once and a single
        // pass serves both.
        signal_.wait(lock, [&] { return wakes_ > served || stopping_; });
        if (wakes_ == served && stopping_) return;
        served = wakes_;
      }
      // Runs with mutex_ released: a task that posts calls the wake function, which takes the same
      // mutex.
      queue_.run_pending();
    }
  }

  std::mutex mutex_;
  std::condition_variable signal_;
  int wakes_ = 0;
  bool stopping_ = false;
  TaskQueue queue_;
  // Declared last so that everything run() uses is constructed before the thread starts.
  std::thread thread_;
};

TEST(TaskQueue, RunsEachSendersTasksInOrderFromTwoThreads) {
  constexpr int kPerSender = 5000;
  std::vector<std::pair<int, int>> ran;  // (sender, sequence), touched by the loop thread only
  std::atomic<int> done{0};
  {
    Loop loop;
    auto send = [&](int sender) {
      for (int i = 0; i < kPerSender; ++i) {
        loop.queue().post([&ran, &done, sender, i] {
          ran.emplace_back(sender, i);
          done.fetch_add(1);
        });
      }
    };
    std::thread first(send, 0), second(send, 1);
    first.join();
    second.join();
    while (done.load() < 2 * kPerSender) std::this_thread::yield();
    // Posts that join a waiting batch share its wake, so the count may be far below 10000 but
    // never above it.
    EXPECT_LE(loop.wakes(), 2 * kPerSender);
    EXPECT_GE(loop.wakes(), 1);
  }
  ASSERT_EQ(ran.size(), 2u * kPerSender);
  // The next sequence number expected from each sender. The two senders may interleave freely:
  // (0,0), (1,0), (0,1) passes, while (0,1) before (0,0) fails.
  int next[2] = {0, 0};
  for (auto [sender, sequence] : ran) {
    ASSERT_EQ(sequence, next[sender]) << "sender " << sender;
    ++next[sender];
  }
}

TEST(TaskQueue, WakesOncePerBatchAndTasksPostedWhileRunningFormTheNextBatch) {
  int wakes = 0;
  TaskQueue queue([&] {
    ++wakes;
    return true;
  });
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.post([&] {
    ran.push_back(2);
    // Posted while the first batch runs, so it asks for a second wake and waits for the second
    // run_pending.
    queue.post([&] { ran.push_back(4); });
  });
  queue.post([&] { ran.push_back(3); });
  EXPECT_EQ(wakes, 1);
  queue.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(wakes, 2);
  queue.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(TaskQueue, AWakeThatFailedIsAskedForAgainByTheNextPost) {
  int asked = 0;
  // Answers false to the first request and true to the second. The first task stays queued despite
  // the failed wake.
  TaskQueue queue([&] { return ++asked > 1; });
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.post([&] { ran.push_back(2); });
  EXPECT_EQ(asked, 2);
  queue.run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A caller waiting for the loop gets the task's answer in its place among the posted tasks, and
// is released without one when the loop closes the queue before the task ran, or after.
TEST(TaskQueue, CallOnLoopAnswersInOrderAndIsReleasedWhenTheQueueCloses) {
  std::vector<int> ran;
  std::optional<int> answered;
  {
    Loop loop;
    std::thread caller([&] {
      loop.queue().post([&] { ran.push_back(1); });
      answered = call_on_loop(loop.queue(), false, [&] {
        ran.push_back(2);
        return 42;
      });
      // Posted after the answer came back, hence third. The blocking call that follows keeps the
      // caller waiting until this task has had its turn.
      loop.queue().post([&] { ran.push_back(3); });
      (void)call_on_loop(loop.queue(), false, [] { return 0; });
    });
    caller.join();
  }
  EXPECT_EQ(answered, std::optional<int>(42));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  TaskQueue stopped([] { return true; });
  bool ran_after_close = false;
  // Starts with a value, so finding it empty later proves that the call returned without an
  // answer.
  std::optional<int> released = 0;
  std::thread waiting([&] {
    released = call_on_loop(stopped, false, [&] {
      ran_after_close = true;
      return 1;
    });
  });
  // Closing drops the queued call, or refuses it if it comes later.
  stopped.close();
  waiting.join();
  EXPECT_FALSE(released.has_value());
  EXPECT_FALSE(ran_after_close);
  stopped.run_pending();
  EXPECT_FALSE(ran_after_close);

  // With true the task is run and answered even on a closed queue, where false gave no answer.
  EXPECT_EQ(call_on_loop(stopped, true, [] { return 5; }), std::optional<int>(5));
}

}  // namespace
}  // namespace cinderhold::base
