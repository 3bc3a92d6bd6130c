// The event-loop dispatcher: order across threads, answers, and callers released once the loop
// has ended.
#include "shell/webview2/ui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace cinderhold::shell::webview2 {
namespace {

// A failed create is recorded as a test failure and comes back as null, so each test asserts the
// pointer before using it.
std::unique_ptr<UiThread> make_ui_thread() {
  base::Result<std::unique_ptr<UiThread>> ui = UiThread::create();
  EXPECT_TRUE(ui) << ui.message();
  return ui ? std::move(ui).value() : nullptr;
}

TEST(UiThread, TasksFromOtherThreadsRunOnTheLoopInTheOrderGiven) {
  std::unique_ptr<UiThread> ui = make_ui_thread();
  ASSERT_TRUE(ui);
  DWORD loop_thread = GetCurrentThreadId();
  std::vector<int> ran;  // loop thread only
  bool all_on_loop = true;
  std::optional<int> answered;
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) {
      // Tasks 0 to 99 have been handed over by now, so the call's -1 lands at index 100 and its
      // answer is the size after that push, 101.
      if (i == 100) {
        // A waiting call keeps its place among the queued tasks.
        answered = ui->call([&] {
          ran.push_back(-1);
          return static_cast<int>(ran.size());
        });
      }
      ui->run([&, i] {
        all_on_loop = all_on_loop && GetCurrentThreadId() == loop_thread;
        ran.push_back(i);
      });
    }
    // Handed over last, so the loop ends only after all 200 tasks have run.
    ui->run([&] { ui->stop(); });
  });
  ui->run_loop();
  // The sender writes `answered`; joining it first makes the reads below free of a race.
  sender.join();

  ASSERT_EQ(ran.size(), 201u);
  EXPECT_TRUE(all_on_loop);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, 101);
  for (int i = 0; i < 200; ++i) {
    // The -1 shifts the later tasks by one: 99 is at index 99, 100 at index 101.
    EXPECT_EQ(ran[static_cast<std::size_t>(i < 100 ? i : i + 1)], i);
  }
  EXPECT_EQ(ran[100], -1);
}

TEST(UiThread, OnTheLoopThreadRunIsImmediateAndPostWaitsForTheLoop) {
  std::unique_ptr<UiThread> ui = make_ui_thread();
  ASSERT_TRUE(ui);
  std::vector<std::string> ran;
  ui->run([&] { ran.push_back("run"); });
  EXPECT_EQ(ran, std::vector<std::string>{"run"});
  // No loop is running yet, so a call that queued its task here would wait forever.
  EXPECT_EQ(ui->call([] { return 7; }), std::optional<int>(7));

  ui->post([&] {
    ran.push_back("first posted");
    // Queued behind the running task, so the `run` below, though written later, is recorded first.
    ui->post([&] {
      ran.push_back("posted from a task");
      ui->stop();
    });
    ui->run([&] { ran.push_back("run inside a task"); });
  });
  EXPECT_EQ(ran.size(), 1u);
  ui->run_loop();
  EXPECT_EQ(ran, (std::vector<std::string>{"run", "first posted", "run inside a task",
                                           "posted from a task"}));
}

TEST(UiThread, CallsAfterTheLoopEndedAreReleasedWithoutAnAnswer) {
  std::unique_ptr<UiThread> ui = make_ui_thread();
  ASSERT_TRUE(ui);
  std::atomic<bool> late_task_ran = false;
  std::optional<int> before_stop;
  std::thread sender([&] {
    before_stop = ui->call([] { return 1; });
    ui->run([&] { ui->stop(); });
  });
  ui->run_loop();
  sender.join();
  EXPECT_EQ(before_stop, std::optional<int>(1));

  // Starts with a value, so it ends up empty only if the call itself returned no answer.
  std::optional<int> after_end = std::optional<int>(0);
  std::thread late([&] {
    ui->run([&] { late_task_ran = true; });
    after_end = ui->call([&] {
      late_task_ran = true;
      return 2;
    });
  });
  late.join();
  EXPECT_FALSE(after_end.has_value());
  EXPECT_FALSE(late_task_ran);
}

TEST(UiThread, ACallQueuedWhenTheLoopStopsIsReleased) {
  std::unique_ptr<UiThread> ui = make_ui_thread();
  ASSERT_TRUE(ui);
  std::optional<int> answer = std::optional<int>(0);
  std::thread caller;
  // The caller queues its call while the loop's last task runs; whether the call still runs or is
  // dropped, the caller comes back.
  ui->post([&] {
    // Started inside a task on this same thread, so `caller` is joinable by the time run_loop
    // returns.
    caller = std::thread([&] { answer = ui->call([] { return 3; }); });
    ui->stop();
  });
  ui->run_loop();
  caller.join();
  // Both outcomes pass, but the initial 0 left in place would fail against 3.
  if (answer.has_value()) {
    EXPECT_EQ(*answer, 3);
  }
}

// The bounded pump runs the loop's tasks while it waits for handles: an event that only a posted
// task sets is seen, and a condition that only a task makes true is met. Without either, the
// limit ends the wait; a stop ends it too, and the stop stays for the loop.
TEST(UiThread, TheBoundedPumpRunsTasksWhileItWaitsForHandles) {
  using namespace std::chrono_literals;
  std::unique_ptr<UiThread> ui = make_ui_thread();
  ASSERT_TRUE(ui);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::vector<std::string> ran;
  bool flag = false;
  ui->post([&] {
    ran.push_back("sets the event");
    SetEvent(event);
  });
  ui->post_after(1ms, [&] {
    ran.push_back("sets the flag");
    flag = true;
  });
  // Far longer than the tasks take: the wait ends when they have run.
  EXPECT_TRUE(ui->pump_until([&] { return flag; }, 600s, {event}));
  EXPECT_EQ(ran, (std::vector<std::string>{"sets the event", "sets the flag"}));

  ResetEvent(event);
  EXPECT_FALSE(ui->pump_until([] { return true; }, 1ms, {event}));
  EXPECT_FALSE(ui->pump_until([] { return false; }, 1ms));

  ui->post([&] { ui->stop(); });
  EXPECT_FALSE(ui->pump_until([] { return false; }, 600s, {event}));
  // The stop is the loop's: run_loop ends at once.
  ui->run_loop();
  CloseHandle(event);
}

}  // namespace
}  // namespace cinderhold::shell::webview2
