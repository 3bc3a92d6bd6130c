#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_output.h"
#include "intro/intro_sound.h"
#include "intro/intro_wave.h"

namespace cinderhold::intro {
namespace {

using namespace std::chrono_literals;
using testing::Clock;
using testing::Journal;
using testing::JournalOutput;
using testing::Step;

constexpr std::size_t kFrameBytes = 4;
constexpr std::size_t kFramesPerSecond = 48'000;

// The real SDL output, watched through the journal.
IntroSound::OutputMaker watched_sdl_outputs(std::shared_ptr<Journal> journal) {
  return [journal] {
    return std::make_unique<JournalOutput>(journal, JournalOutput::Behaviour{},
                                           make_sdl_audio_output());
  };
}

// Standard error goes to a file for the lifetime of this object.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::filesystem::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::ifstream file(path_);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

class IntroSdlTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("intro-sdl-test-" + std::to_string(getpid()));
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

// Index of the first byte of the first frame that is not silent.
std::size_t first_sound(std::span<const std::uint8_t> samples) {
  std::size_t frame = 0;
  while (frame + kFrameBytes <= samples.size() &&
         std::all_of(samples.begin() + frame, samples.begin() + frame + kFrameBytes,
                     [](std::uint8_t byte) { return byte == 0; })) {
    frame += kFrameBytes;
  }
  return frame;
}

// Index just past the last frame that is not silent.
std::size_t end_of_sound(std::span<const std::uint8_t> samples) {
  std::size_t end = samples.size() - samples.size() % kFrameBytes;
  while (end >= kFrameBytes &&
         std::all_of(samples.begin() + end - kFrameBytes, samples.begin() + end,
                     [](std::uint8_t byte) { return byte == 0; })) {
    end -= kFrameBytes;
  }
  return end;
}

TEST_F(IntroSdlTest, WritesTheSoundToTheDeviceUntilFinished) {
  std::filesystem::create_directories(folder_);
  std::filesystem::path device_file = folder_ / "device.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", device_file.c_str(), 1);

  IntroSound sound(watched_sdl_outputs(journal_), intro_wave());
  sound.start();
  ASSERT_TRUE(journal_->wait_for(Step::Played));
  std::this_thread::sleep_for(1s);
  sound.finish();
  ASSERT_TRUE(journal_->wait_for(Step::Released));
  ASSERT_EQ(journal_->steps(), (std::vector<Step>{Step::Made, Step::Opened, Step::Played,
                                                  Step::Stopped, Step::Closed, Step::Released}));

  std::ifstream file(device_file, std::ios::binary);
  std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(file),
                                    std::istreambuf_iterator<char>()};
  std::span<const std::uint8_t> sound_samples = intro_wave().subspan(44);
  std::span<const std::uint8_t> device_samples(written);
  // The device writes silence while it is paused, before playback begins and from the stop until
  // it is closed (more of it the busier the machine); between, what it wrote is the intro sound
  // itself, cut off where it was stopped.
  device_samples = device_samples.first(end_of_sound(device_samples));
  device_samples = device_samples.subspan(first_sound(device_samples));
  sound_samples = sound_samples.subspan(first_sound(sound_samples));
  std::size_t heard = device_samples.size() / kFrameBytes;
  EXPECT_GT(heard, kFramesPerSecond / 2);
  EXPECT_LT(heard, 2 * kFramesPerSecond);
  ASSERT_LE(device_samples.size(), sound_samples.size());
  EXPECT_TRUE(std::equal(device_samples.begin(), device_samples.end(), sound_samples.begin()));
}

TEST_F(IntroSdlTest, WithoutAnAudioDeviceStaysSilentAndReportsNothing) {
  std::filesystem::create_directories(folder_);
  std::vector<std::string> drivers = {"none"};
  // Without a sound card ALSA is there but has nothing to open, and it likes to say so.
  if (!std::filesystem::exists("/dev/snd")) drivers.push_back("alsa");
  for (const std::string& driver : drivers) {
    auto journal = std::make_shared<Journal>();
    setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    CapturedStderr captured(folder_ / "stderr.txt");

    IntroSound sound(watched_sdl_outputs(journal), intro_wave());
    sound.start();
    ASSERT_TRUE(journal->wait_for(Step::Released)) << driver;
    sound.finish();
    sound.start();
    sound.finish();

    EXPECT_EQ(journal->steps(), (std::vector<Step>{Step::Made, Step::Opened, Step::Released}))
        << driver;
    EXPECT_EQ(captured.text(), "") << driver;
  }
}

}  // namespace
}  // namespace cinderhold::intro
