// The intro sound's output on Windows: the system's wave mapper, which converts a sound to the
// device's own layout.

#include <windows.h>
// After windows.h:
#include <mmreg.h>
#include <mmsystem.h>

#include <climits>
#include <vector>

#include "intro/audio_output.h"

namespace cinderhold::intro {
namespace {

struct Layout {
  int sample_rate = 48'000;
  int channels = 2;
  SampleFormat sample_format = SampleFormat::S16;
  bool operator==(const Layout&) const = default;
};

// The layout of the intro sound: what open() asks for before it knows the sound.
constexpr Layout kDefaultLayout{};

// The format description the wave functions take: the plain one for 8 and 16 bits, the extensible
// one for 32-bit samples.
WAVEFORMATEXTENSIBLE wave_format(const Layout& layout) {
  WAVEFORMATEXTENSIBLE format{};
  WORD bits = static_cast<WORD>(8 * bytes_per_sample(layout.sample_format));
  format.Format.nChannels = static_cast<WORD>(layout.channels);
  format.Format.nSamplesPerSec = static_cast<DWORD>(layout.sample_rate);
  format.Format.wBitsPerSample = bits;
  format.Format.nBlockAlign = static_cast<WORD>(layout.channels * bits / 8);
  format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
  if (bits <= 16) {
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    return format;
  }
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.cbSize = sizeof format - sizeof format.Format;
  format.Samples.wValidBitsPerSample = bits;
  format.dwChannelMask =
      layout.channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  WORD tag = layout.sample_format == SampleFormat::F32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  format.SubFormat = GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  return format;
}

// One wave-out device and the one buffer it plays, released by close() or the destructor.
class WaveOutOutput final : public AudioOutput {
 public:
  WaveOutOutput() = default;
  WaveOutOutput(const WaveOutOutput&) = delete;
  WaveOutOutput& operator=(const WaveOutOutput&) = delete;
  ~WaveOutOutput() override { close(); }

  // Without an output device the wave mapper refuses to open.
  bool open() override { return reopen(kDefaultLayout); }

  bool play(const PcmSound& sound) override {
    if (device_ == nullptr || prepared_ || sound.samples.empty() ||
        sound.samples.size() > UINT_MAX) {
      return false;
    }
    Layout layout{sound.sample_rate, sound.channels, sound.sample_format};
    if (layout != layout_ && !reopen(layout)) return false;
    // The device reads from this copy until it is reset.
    samples_.assign(sound.samples.begin(), sound.samples.end());
    header_ = WAVEHDR{};
    header_.lpData = reinterpret_cast<LPSTR>(samples_.data());
    header_.dwBufferLength = static_cast<DWORD>(samples_.size());
    if (waveOutPrepareHeader(device_, &header_, sizeof header_) != MMSYSERR_NOERROR) return false;
    prepared_ = true;
    return waveOutWrite(device_, &header_, sizeof header_) == MMSYSERR_NOERROR;
  }

  void stop() override {
    if (device_ != nullptr) waveOutReset(device_);
  }

  void close() override {
    if (device_ == nullptr) return;
    waveOutReset(device_);
    if (prepared_) waveOutUnprepareHeader(device_, &header_, sizeof header_);
    prepared_ = false;
    waveOutClose(device_);
    device_ = nullptr;
  }

 private:
  bool reopen(const Layout& layout) {
    close();
    WAVEFORMATEXTENSIBLE format = wave_format(layout);
    if (waveOutOpen(&device_, WAVE_MAPPER, &format.Format, 0, 0, CALLBACK_NULL) !=
        MMSYSERR_NOERROR) {
      device_ = nullptr;
      return false;
    }
    layout_ = layout;
    return true;
  }

  HWAVEOUT device_ = nullptr;
  Layout layout_;
  WAVEHDR header_{};
  bool prepared_ = false;
  std::vector<std::uint8_t> samples_;
};

}  // namespace

void release_thread_audio_state() {}

std::unique_ptr<AudioOutput> make_waveout_audio_output() {
  return std::make_unique<WaveOutOutput>();
}

}  // namespace cinderhold::intro
