// The thread "steam-callbacks" against the stand-in client library, alone and while achievements
// are unlocked at the same time; unlocks from several threads when the client offers no
// user-stats interface. The pump never ends, so one client is started per process.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "standin_control.h"
#include "steam/achievements.h"
#include "steam/flat_api.h"
#include "steam/steam.h"

namespace cinderhold::steam {
namespace {

using testing::kStandinLibrary;
using testing::StandIn;
using Calls = std::vector<std::string>;

struct Started {
  Steam steam;
  std::string standard_error;
};

// Starts the client and its pump the first time; later callers get the same.
const Started& started(StandIn& standin) {
  static const Started once = [&standin] {
    standin.set_init_result(0);
    ::testing::internal::CaptureStderr();
    Steam steam = initialise(kStandinLibrary);
    return Started{steam, ::testing::internal::GetCapturedStderr()};
  }();
  return once;
}

long count(const Calls& calls, const std::string& call) {
  return std::count(calls.begin(), calls.end(), call);
}

// Polls the stand-in's log until `done` holds or five seconds have passed.
bool wait_for(StandIn& standin, const std::function<bool(const Calls&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(standin.calls())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done(standin.calls());
}

std::vector<std::uint8_t> call_completed(CallHandle call, std::int32_t expected_id,
                                         std::uint32_t size) {
  CallCompleted completed{call, expected_id, size};
  std::vector<std::uint8_t> bytes(sizeof completed);
  std::memcpy(bytes.data(), &completed, sizeof completed);
  return bytes;
}

TEST(CallbackPumpThread, DrainsAndReleasesMessagesForAsLongAsTheProcessRuns) {
  StandIn standin;
  const Started& start = started(standin);
  EXPECT_EQ(start.standard_error, "");
  ASSERT_NE(start.steam.client, nullptr);

  standin.queue_callback(304, {1, 2, 3});
  standin.queue_callback(703, call_completed(77, 2101, 40));
  ASSERT_TRUE(wait_for(standin, [](const Calls& calls) {
    return count(calls, "ManualDispatch_FreeLastCallback 1") == 2 &&
           count(calls, "ManualDispatch_GetNextCallback 1 -> none") >= 1;
  }));
  Calls calls = standin.calls();
  EXPECT_EQ(count(calls, "ManualDispatch_GetAPICallResult 1 77 40 2101"), 1);
  EXPECT_EQ(standin.pump_thread(), "steam-callbacks");

  // The pump holds its own reference: dropping every other one shuts nothing down.
  Steam copy = start.steam;
  copy.client.reset();
  std::size_t seen = calls.size();
  ASSERT_TRUE(wait_for(standin, [seen](const Calls& now) {
    return count(Calls(now.begin() + static_cast<std::ptrdiff_t>(seen), now.end()),
                 "ManualDispatch_RunFrame 1") >= 2;
  }));
  EXPECT_EQ(count(standin.calls(), "Shutdown"), 0);
  EXPECT_EQ(count(standin.calls(), "ManualDispatch_GetNextCallback 1 unreleased -> none"), 0);
}

TEST(CallbackPumpThread, RunsAlongsideUnlocks) {
  StandIn standin;
  const Started& start = started(standin);
  ASSERT_NE(start.steam.client, nullptr);

  int queued = 0;
  for (std::string_view name : kAchievementWhitelist) {
    standin.queue_callback(703, call_completed(static_cast<CallHandle>(queued), 1, 16));
    standin.queue_callback(304, {static_cast<std::uint8_t>(queued)});
    queued += 2;
    EXPECT_TRUE(steam_achievement(start.steam, name)) << name;
    EXPECT_FALSE(steam_achievement(start.steam, name)) << name;
  }
  EXPECT_TRUE(standin.is_unlocked(std::string(kCompletionAchievement)));

  ASSERT_TRUE(wait_for(standin, [queued](const Calls& calls) {
    return count(calls, "ManualDispatch_FreeLastCallback 1") == queued;
  }));
  Calls calls = standin.calls();
  EXPECT_EQ(count(calls, "StoreStats"), 76);
  EXPECT_EQ(count(calls, "SetAchievement NOTHING_LEFT_TO_PROVE"), 1);
  for (const std::string& call : calls) {
    EXPECT_EQ(call.find("unreleased"), std::string::npos) << call;
    EXPECT_EQ(call.find("nothing-taken"), std::string::npos) << call;
    EXPECT_EQ(call.find("bad-interface"), std::string::npos) << call;
  }
}

// A client that offers no user-stats interface: every unlock answers false without reaching the
// interface's functions, and the first null is said in one line, however many threads meet it.
TEST(CallbackPumpThread, AMissingUserStatsInterfaceIsSaidOnceAcrossThreads) {
  StandIn standin;
  const Started& start = started(standin);
  ASSERT_NE(start.steam.client, nullptr);
  standin.set_no_user_stats(true);
  std::size_t baseline = standin.calls().size();

  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::vector<int> unlocked(4, 0);
  for (std::size_t t = 0; t < unlocked.size(); ++t) {
    threads.emplace_back([&start, &unlocked, t] {
      for (std::string_view name : kAchievementWhitelist) {
        unlocked[t] += steam_achievement(start.steam, name) ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err,
            "steam user stats unavailable: the Steam client offers no SteamUserStats v013 "
            "interface\n");
  EXPECT_EQ(unlocked, std::vector<int>(4, 0));
  // Each unlock asked for the interface once and went no further; the pump ran on meanwhile.
  Calls all = standin.calls();
  Calls calls(all.begin() + static_cast<std::ptrdiff_t>(baseline), all.end());
  EXPECT_EQ(count(calls, "SteamUserStats_v013"), 4 * 76);
  for (const std::string& call : calls) {
    EXPECT_TRUE(call == "SteamUserStats_v013" || call == "GetHSteamPipe" ||
                call.rfind("ManualDispatch_", 0) == 0)
        << call;
  }

  // Once the client offers the interface, unlocks go through, and nothing more is said.
  standin.set_no_user_stats(false);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(steam_achievement(start.steam, "DAY_ONE"));
  standin.set_no_user_stats(true);
  EXPECT_FALSE(steam_achievement(start.steam, "FIRST_BLOOD"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  standin.set_no_user_stats(false);
}

}  // namespace
}  // namespace cinderhold::steam
