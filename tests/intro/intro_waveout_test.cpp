// The intro sound through the system's wave mapper. Where the machine has no output device (as
// under Wine without a sound card) the device refuses to open and the intro ends silently; where it
// has one (Wine on an ALSA null device, a real Windows machine) the sound plays until finished.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <mmsystem.h>

#include "fake_output.h"
#include "intro/intro_sound.h"
#include "intro/intro_wave.h"

namespace cinderhold::intro {
namespace {

using namespace std::chrono_literals;
using testing::Journal;
using testing::JournalOutput;
using testing::Step;

IntroSound::OutputMaker watched_waveout_outputs(std::shared_ptr<Journal> journal) {
  return [journal] {
    return std::make_unique<JournalOutput>(journal, JournalOutput::Behaviour{},
                                           make_waveout_audio_output());
  };
}

bool has_output_device() {
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48'000, 192'000, 4, 16, 0};
  return waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
}

TEST(IntroWaveOut, PlaysUntilFinishedOrEndsSilentlyWithoutADevice) {
  auto journal = std::make_shared<Journal>();
  IntroSound sound(watched_waveout_outputs(journal), intro_wave());
  sound.start();
  if (!has_output_device()) {
    ASSERT_TRUE(journal->wait_for(Step::Released));
    sound.finish();
    EXPECT_EQ(journal->steps(), (std::vector<Step>{Step::Made, Step::Opened, Step::Released}));
    return;
  }
  ASSERT_TRUE(journal->wait_for(Step::Played));
  std::this_thread::sleep_for(500ms);
  sound.finish();
  ASSERT_TRUE(journal->wait_for(Step::Released));
  EXPECT_EQ(journal->steps(), (std::vector<Step>{Step::Made, Step::Opened, Step::Played,
                                                 Step::Stopped, Step::Closed, Step::Released}));
}

// Every layout that parse_wave accepts opens on a device that has one; the mapper converts.
TEST(IntroWaveOut, OpensEveryLayoutTheReaderAccepts) {
  if (!has_output_device()) GTEST_SKIP() << "no output device";
  std::vector<std::uint8_t> silence(4'800 * 8, 0);
  for (SampleFormat format :
       {SampleFormat::U8, SampleFormat::S16, SampleFormat::S32, SampleFormat::F32}) {
    for (int channels : {1, 2}) {
      std::unique_ptr<AudioOutput> output = make_waveout_audio_output();
      ASSERT_TRUE(output->open());
      EXPECT_TRUE(output->play(PcmSound{silence, 44'100, channels, format}))
          << static_cast<int>(format) << " " << channels;
      output->stop();
      output->close();
    }
  }
}

}  // namespace
}  // namespace cinderhold::intro
