// An audio output that plays nothing and writes down what the playback thread asked of it, so
// tests can follow the thread from outside.
#pragma once

#ifdef _WIN32
#include <windows.h>
// Windows 10 1607 and later; mingw-w64's headers lack it.
extern "C" __declspec(dllimport) HRESULT WINAPI
    GetThreadDescription(HANDLE thread, PWSTR* description);
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intro/audio_output.h"

namespace cinderhold::intro::testing {

using Clock = std::chrono::steady_clock;

// A playback that goes all the way passes these in the order listed. Closed and Released are
// separate because the tests expect an output that failed to open to be destroyed without a
// close().
enum class Step { Made, Opened, Played, Stopped, Closed, Released };

// Written by the playback thread and read by the test thread, so the members behind the accessors
// are guarded by one lock and handed out as copies. Entries are appended and never removed.
class Journal {
 public:
  void record(Step step) {
    {
      // The inner block gives the lock back before the notification, so a woken waiter need not
      // block on it again.
      std::lock_guard guard(lock_);
      steps_.push_back({step, Clock::now()});
    }
    changed_.notify_all();
  }

  // When `step` first happened, waiting for it up to `limit`.
  std::optional<Clock::time_point> wait_for(
      Step step, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock guard(lock_);
    std::optional<Clock::time_point> at;
    // The condition is tested before sleeping, so a step that is already in the journal returns at
    // once. When the limit passes without it, `at` stays empty and the caller gets nullopt.
    changed_.wait_for(guard, limit, [&] {
      auto found = std::find_if(steps_.begin(), steps_.end(),
                                [&](const Entry& entry) { return entry.step == step; });
      if (found != steps_.end()) at = found->at;
      return at.has_value();
    });
    return at;
  }

  std::vector<Step> steps() {
    std::lock_guard guard(lock_);
    std::vector<Step> result;
    for (const Entry& entry : steps_) result.push_back(entry.step);
    return result;
  }

  // Has to run on the thread whose name is wanted, since it asks about the current thread; open()
  // calls it for that reason.
  void note_thread() {
#ifdef _WIN32
    std::string name;
    wchar_t* description = nullptr;
    if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &description))) {
      // Narrowing each character keeps ASCII names intact, which is enough for the comparison in
      // the tests.
      for (const wchar_t* c = description; *c != L'\0'; ++c) name.push_back(static_cast<char>(*c));
      LocalFree(description);
    }
#else
    // Linux limits thread names to 16 bytes with the terminator; "intro-sound" needs 12.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
#endif
    std::lock_guard guard(lock_);
    thread_name_ = name;
  }
  std::string thread_name() {
    std::lock_guard guard(lock_);
    return thread_name_;
  }

  void note_sound(const PcmSound& sound) {
    std::lock_guard guard(lock_);
    // Copies the description, but its samples remain a view of the caller's bytes, which must
    // outlive any reading of them.
    played_ = sound;
  }
  std::optional<PcmSound> played() {
    std::lock_guard guard(lock_);
    return played_;
  }

 private:
  struct Entry {
    Step step;
    Clock::time_point at;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> steps_;
  std::string thread_name_;
  std::optional<PcmSound> played_;
};

// Passes every call on to `inner` (when there is one) and writes it down.
class JournalOutput final : public AudioOutput {
 public:
  // `opens` counts only when there is no inner output; `play_delay` applies in both cases.
  struct Behaviour {
    bool opens = true;
    // How long play() takes before playback counts as started.
    std::chrono::milliseconds play_delay{0};
  };

  JournalOutput(std::shared_ptr<Journal> journal, Behaviour behaviour,
                std::unique_ptr<AudioOutput> inner = nullptr)
      : journal_(std::move(journal)), behaviour_(behaviour), inner_(std::move(inner)) {
    journal_->record(Step::Made);
  }
  ~JournalOutput() override {
    // Destroyed by hand, because members otherwise go after the destructor body and Released would
    // be recorded while the real output still existed.
    inner_.reset();
    journal_->record(Step::Released);
  }

  bool open() override {
    journal_->note_thread();
    bool opened = inner_ ? inner_->open() : behaviour_.opens;
    // Recorded on failure too: Opened means that opening was tried.
    journal_->record(Step::Opened);
    return opened;
  }
  bool play(const PcmSound& sound) override {
    std::this_thread::sleep_for(behaviour_.play_delay);
    bool playing = inner_ ? inner_->play(sound) : true;
    // Stored before the step is recorded, so a test woken by Played already finds the sound.
    journal_->note_sound(sound);
    journal_->record(Step::Played);
    return playing;
  }
  void stop() override {
    if (inner_) inner_->stop();
    journal_->record(Step::Stopped);
  }
  void close() override {
    if (inner_) inner_->close();
    journal_->record(Step::Closed);
  }

 private:
  std::shared_ptr<Journal> journal_;
  Behaviour behaviour_;
  std::unique_ptr<AudioOutput> inner_;
};

}  // namespace cinderhold::intro::testing
