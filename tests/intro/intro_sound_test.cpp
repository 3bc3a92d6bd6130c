/*
 * Runs IntroSound against a fake output and judges it by the journal that output fills: which
 * steps happened, in which order and when. The test thread calls start() and finish(), then waits
 * for a step to appear before it looks further. Released comes from the output's destructor, so a
 * journal read after it holds the complete life of that output. Lower time bounds are exact, while
 * upper ones are widened by kSlack.
 */
#include "intro/intro_sound.h"

#include <gtest/gtest.h>

#include <array>

#include "fake_output.h"
#include "intro/intro_wave.h"

namespace cinderhold::intro {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::Journal;
using testing::JournalOutput;
using testing::Step;

// How late a stop may come after the moment it is due, on a busy machine.
constexpr auto kSlack = 500ms;

// GoogleTest builds a new fixture for each test, so the journal starts empty every time.
class IntroSoundTest : public ::testing::Test {
 protected:
  IntroSound::OutputMaker outputs(JournalOutput::Behaviour behaviour = {}) {
    // The maker holds its own share of the journal and a copy of the behaviour, so neither depends
    // on the fixture.
    return [journal = journal_, behaviour] {
      return std::make_unique<JournalOutput>(journal, behaviour);
    };
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(IntroSoundTest, PlaysTheSoundOnceOnItsOwnThreadHoweverOftenStarted) {
  IntroSound sound(outputs(), intro_wave(), 300ms);
  sound.start();
  sound.start();
  ASSERT_TRUE(journal_->wait_for(Step::Released));
  sound.start();
  // Leaves time for a wrongly started second playback to show up as extra steps in the journal.
  std::this_thread::sleep_for(200ms);

  EXPECT_EQ(journal_->steps(), (std::vector<Step>{Step::Made, Step::Opened, Step::Played,
                                                  Step::Stopped, Step::Closed, Step::Released}));
  EXPECT_EQ(journal_->thread_name(), "intro-sound");
  std::optional<PcmSound> played = journal_->played();
  ASSERT_TRUE(played);
  EXPECT_EQ(played->sample_rate, 48000);
  EXPECT_EQ(played->channels, 2);
  EXPECT_EQ(played->sample_format, SampleFormat::S16);
  // 194,400 frames of 4 bytes (two 16-bit channels) are 777,600 bytes, or 4.05 seconds at 48,000
  // frames a second.
  EXPECT_EQ(played->samples.size(), 194'400u * 4);
}

TEST_F(IntroSoundTest, FinishStopsThePlayingSoundAtOnce) {
  IntroSound sound(outputs(), intro_wave());
  sound.start();
  ASSERT_TRUE(journal_->wait_for(Step::Played));
  // One second into a sound of 4.05 seconds, so the stop measured below cannot be the sound's
  // natural end.
  std::this_thread::sleep_for(1s);
  Clock::time_point finished = Clock::now();
  sound.finish();

  std::optional<Clock::time_point> stopped = journal_->wait_for(Step::Stopped, 5s);
  ASSERT_TRUE(stopped);
  EXPECT_LT(*stopped - finished, kSlack);
  ASSERT_TRUE(journal_->wait_for(Step::Released));
  EXPECT_EQ(journal_->steps().back(), Step::Released);
}

TEST_F(IntroSoundTest, UnfinishedSoundIsClosedTheLongestPlayAfterPlaybackBegan) {
  // Opening and decoding take a while here; the time limit starts when playback does.
  IntroSound sound(outputs({.play_delay = 400ms}), intro_wave(), 1s);
  Clock::time_point started = Clock::now();
  sound.start();

  std::optional<Clock::time_point> played = journal_->wait_for(Step::Played);
  std::optional<Clock::time_point> stopped = journal_->wait_for(Step::Stopped);
  ASSERT_TRUE(played && stopped);
  // Played is recorded inside play(), before that call returns to the thread, so the gap needs no
  // allowance for lateness on this side.
  EXPECT_GE(*stopped - *played, 1s);
  EXPECT_LT(*stopped - *played, 1s + kSlack);
  // 400 ms inside play() plus the full 1 s limit. A limit counted from start() would end the sound
  // after about 1,000 ms and fail here.
  EXPECT_GE(*stopped - started, 1400ms);
  EXPECT_TRUE(journal_->wait_for(Step::Closed));
}

TEST_F(IntroSoundTest, FinishBeforeStartLeavesALaterSoundToPlayInFull) {
  IntroSound sound(outputs(), intro_wave(), 1s);
  // With nothing started yet, this call must not be remembered: the sound started next still has
  // to last its full second.
  sound.finish();
  sound.start();

  std::optional<Clock::time_point> played = journal_->wait_for(Step::Played);
  std::optional<Clock::time_point> stopped = journal_->wait_for(Step::Stopped);
  ASSERT_TRUE(played && stopped);
  EXPECT_GE(*stopped - *played, 1s);
  EXPECT_TRUE(journal_->wait_for(Step::Closed));
}

TEST_F(IntroSoundTest, EndsSilentlyWithoutADeviceOrWithASoundItCannotDecode) {
  // Begins like a RIFF file but has no WAVE tag, so decoding fails. It is static so that the bytes
  // outlive the playback.
  static constexpr std::array<std::uint8_t, 64> kNotAWave{'R', 'I', 'F', 'F', 1, 2, 3};
  struct Case {
    const char* name;
    JournalOutput::Behaviour behaviour;
    std::span<const std::uint8_t> wave;
    std::vector<Step> steps;
  };
  // The expected steps differ in Closed: an output that never opened is just released, while one
  // that opened before decoding failed has to be closed first.
  const std::vector<Case> cases = {
      {"no device", {.opens = false}, intro_wave(), {Step::Made, Step::Opened, Step::Released}},
      {"undecodable sound",
       {},
       kNotAWave,
       {Step::Made, Step::Opened, Step::Closed, Step::Released}},
  };
  for (const Case& c : cases) {
    auto journal = std::make_shared<Journal>();
    IntroSound sound(
        [journal, behaviour = c.behaviour] {
          return std::make_unique<JournalOutput>(journal, behaviour);
        },
        c.wave);
    sound.start();
    // May come before or after the thread has given up by itself; the steps must be the same
    // either way.
    sound.finish();
    ASSERT_TRUE(journal->wait_for(Step::Released)) << c.name;
    sound.finish();
    EXPECT_EQ(journal->steps(), c.steps) << c.name;
  }
}

}  // namespace
}  // namespace cinderhold::intro
