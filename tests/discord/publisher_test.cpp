#include "discord/publisher.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "discord/ipc_candidates.h"
#include "stand_in_discord.h"

namespace cinderhold::discord {
namespace {

using std::chrono::seconds;
using testing::StandInDiscord;

constexpr std::uint64_t kStartTime = 1700000000;

// Thrown from the sleep, since the publishing loop does not return by itself.
struct StopPublishing {};

// Runs the publisher with a sleep that returns at once: the n-th sleep runs the n-th step, and the
// sleep after the last step ends the run. Answers the delays that were asked for.
class PresenceRun : public ::testing::Test {
 protected:
  // There is one more delay than there are steps: with two steps, the third sleep is recorded and
  // then throws. The delay is stored before the check, so the last one is in the result too.
  std::vector<seconds> publish(std::vector<std::function<void()>> steps) {
    std::vector<seconds> delays;
    PresenceServices services{
        .connect = [base = folder_.path()] { return connect_first(ipc_socket_candidates(base)); },
        .sleep =
            [&](seconds delay) {
              delays.push_back(delay);
              if (delays.size() > steps.size()) throw StopPublishing{};
              // The delay is already stored, so the first sleep has size 1 and runs step 0.
              steps[delays.size() - 1]();
            },
    };
    EXPECT_THROW(publish_presence(kStartTime, services), StopPublishing);
    return delays;
  }

  void start_discord() {
    discord_ = std::make_unique<StandInDiscord>(folder_.path() + "/discord-ipc-0");
  }

  testing::TempFolder folder_;
  // Null while Discord is not running; resetting it plays the part of Discord quitting.
  std::unique_ptr<StandInDiscord> discord_;
};

// The updates among `frames`, each checked to be the presence published since kStartTime; their
// nonces are all different.
std::vector<nlohmann::json> presence_updates(const std::vector<testing::RecordedFrame>& frames) {
  std::vector<nlohmann::json> updates;
  std::set<std::string> nonces;
  for (const auto& frame : frames) {
    // Skips the handshake, which has opcode 0.
    if (frame.opcode != 1) continue;
    nlohmann::json update = nlohmann::json::parse(frame.payload);
    EXPECT_EQ(update["args"]["activity"]["timestamps"]["start"], kStartTime);
    EXPECT_EQ(update["args"]["activity"]["details"], "Play Cinderhold");
    // The insertion reports false for a nonce seen before, which fails the check.
    EXPECT_TRUE(nonces.insert(update["nonce"].get<std::string>()).second);
    updates.push_back(std::move(update));
  }
  return updates;
}

// Two connects fail, giving 20 and 20. The second sleep starts Discord, so the third round
// connects and publishes, and the last two delays are 60. Frames 0 and 1 are the handshake and the
// first update.
TEST_F(PresenceRun, PublishesWithinOneRetryOnceDiscordAppears) {
  const auto delays = publish({
      [] {},
      [&] { start_discord(); },
      [&] { EXPECT_EQ(presence_updates(discord_->frames(0, 2)).size(), 1u); },
  });
  EXPECT_EQ(delays, (std::vector<seconds>{seconds(20), seconds(20), seconds(60), seconds(60)}));
  EXPECT_EQ(discord_->connection_count(), 1u);
}

TEST_F(PresenceRun, RefreshesEveryMinuteOnOneConnection) {
  start_discord();
  const auto delays = publish({[] {}, [] {}});
  EXPECT_EQ(delays, (std::vector<seconds>{seconds(60), seconds(60), seconds(60)}));
  // One handshake and three updates, one before each of the three sleeps.
  const auto updates = presence_updates(discord_->frames(0, 4));
  ASSERT_EQ(updates.size(), 3u);
  auto first = updates.front();
  first.erase("nonce");
  for (auto update : updates) {
    update.erase("nonce");
    EXPECT_EQ(update, first);
  }
  EXPECT_EQ(discord_->connection_count(), 1u);
}

// The first update succeeds, then Discord quits during the sleep. The next update fails and gives
// the delay of 20, during which Discord returns; the following round connects again and publishes
// with the unchanged start time.
TEST_F(PresenceRun, ReconnectsAfterDiscordRestartsWithTheSameStartTime) {
  start_discord();
  const auto delays = publish({
      [&] {
        EXPECT_EQ(presence_updates(discord_->frames(0, 2)).size(), 1u);
        discord_.reset();  // Discord quits; the next update fails
      },
      [&] { start_discord(); },
      [&] { EXPECT_EQ(presence_updates(discord_->frames(0, 2)).size(), 1u); },
  });
  EXPECT_EQ(delays, (std::vector<seconds>{seconds(60), seconds(20), seconds(60), seconds(60)}));
  EXPECT_EQ(discord_->connection_count(), 1u);
}

}  // namespace
}  // namespace cinderhold::discord
