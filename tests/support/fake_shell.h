// A recording stand-in for the shell: windows by label with their state, a log of every request
// in the order it was made, and scripted failures. Thread-safe: one mutex guards everything, and
// hooks (closed-window hooks) run outside it.
//
// Log lines: "create game", "maximize game", "unminimize game", "show game", "focus game",
// "is_visible game", "close splash", "script splash location.replace(...)",
// "open_link https://...", "restart".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/state_registry.h"
#include "shell/app.h"
#include "shell/invocation.h"
#include "shell/shell.h"

namespace cinderhold::testing {

// Thrown by FakeShell::restart, which may not return.
struct RestartRequested : std::runtime_error {
  RestartRequested() : std::runtime_error("restart requested") {}
};

struct FakeWindow {
  shell::WindowSettings settings;
  bool visible = false;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  std::vector<std::string> scripts;
};

class FakeShell : public shell::Shell {
 public:
  // --- Scripted state and failures ---

  // Opens a window directly, without a log line, as if it had been created earlier.
  void add_window(std::string label, bool visible) {
    std::lock_guard lock(mutex_);
    FakeWindow window;
    window.settings.label = label;
    window.visible = visible;
    windows_[std::move(label)] = std::move(window);
  }
  // The next create_window calls fail with this text.
  void fail_create_window(std::string message) {
    std::lock_guard lock(mutex_);
    create_failure_ = std::move(message);
  }
  // is_visible for this label answers nothing (a failed query).
  void fail_visibility_query(std::string label) {
    std::lock_guard lock(mutex_);
    visibility_failures_.insert(std::move(label));
  }
  // Maximize, unminimize, show and focus requests to this label fail (they are still logged).
  void fail_requests(std::string label) {
    std::lock_guard lock(mutex_);
    request_failures_.insert(std::move(label));
  }
  void fail_open_link(std::string message) {
    std::lock_guard lock(mutex_);
    open_link_failure_ = std::move(message);
  }
  void set_invoke_key(std::string key) {
    std::lock_guard lock(mutex_);
    invoke_key_ = std::move(key);
  }
  void set_minimized(const std::string& label, bool minimized) {
    std::lock_guard lock(mutex_);
    windows_.at(label).minimized = minimized;
  }

  // The user closes a window: it disappears at once and its closed hook is queued, as with close().
  void user_closes(const std::string& label) {
    std::lock_guard lock(mutex_);
    remove_locked(label);
  }
  // Runs the closed hooks queued so far, as the event loop would, and answers how many ran.
  int run_closed_hooks(shell::App& app) {
    std::vector<shell::ClosedHook> hooks;
    {
      std::lock_guard lock(mutex_);
      hooks.swap(pending_closed_hooks_);
    }
    for (auto& hook : hooks) hook(app);
    return static_cast<int>(hooks.size());
  }

  // Drops every window and queued hook. Window hooks hold application handles, which hold the
  // shell: call this when done with a shell whose windows have hooks (FakeApp does).
  void reset() {
    std::map<std::string, FakeWindow> windows;
    std::vector<shell::ClosedHook> hooks;
    {
      std::lock_guard lock(mutex_);
      windows.swap(windows_);
      hooks.swap(pending_closed_hooks_);
    }
  }

  // --- Inspection ---

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  std::optional<FakeWindow> window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

  // --- shell::Shell ---

  base::Status create_window(shell::WindowSettings settings) override {
    std::lock_guard lock(mutex_);
    log_.push_back("create " + settings.label);
    if (create_failure_) return base::Status::error(*create_failure_);
    if (windows_.contains(settings.label)) return base::Status::error("window exists");
    FakeWindow window;
    window.visible = settings.visible;
    window.maximized = settings.maximized;
    window.focused = settings.visible && settings.focused;
    window.settings = std::move(settings);
    std::string label = window.settings.label;
    windows_[label] = std::move(window);
    return base::Status::ok();
  }

  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }

  base::Status request(std::string_view label, shell::WindowRequest request) override {
    std::lock_guard lock(mutex_);
    log_.push_back(std::string(request_name(request)) + " " + std::string(label));
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return base::Status::error("no such window");
    if (request_failures_.contains(found->first)) return base::Status::error("request failed");
    FakeWindow& window = found->second;
    switch (request) {
      case shell::WindowRequest::Maximize:
        window.maximized = true;
        window.minimized = false;
        break;
      case shell::WindowRequest::Unminimize:
        window.minimized = false;
        break;
      case shell::WindowRequest::Show:
        window.visible = true;
        break;
      case shell::WindowRequest::Focus:
        window.focused = true;
        break;
    }
    return base::Status::ok();
  }

  std::optional<bool> is_visible(std::string_view label) override {
    std::lock_guard lock(mutex_);
    log_.push_back("is_visible " + std::string(label));
    auto found = windows_.find(std::string(label));
    if (found == windows_.end() || visibility_failures_.contains(found->first)) return std::nullopt;
    return found->second.visible;
  }

  void close(std::string_view label) override {
    std::lock_guard lock(mutex_);
    log_.push_back("close " + std::string(label));
    remove_locked(std::string(label));
  }

  base::Status run_script(std::string_view label, std::string script) override {
    std::lock_guard lock(mutex_);
    log_.push_back("script " + std::string(label) + " " + script);
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return base::Status::error("no such window");
    found->second.scripts.push_back(std::move(script));
    return base::Status::ok();
  }

  base::Status open_link(std::string_view address) override {
    std::lock_guard lock(mutex_);
    log_.push_back("open_link " + std::string(address));
    if (open_link_failure_) return base::Status::error(*open_link_failure_);
    return base::Status::ok();
  }

  [[noreturn]] void restart() override {
    {
      std::lock_guard lock(mutex_);
      log_.push_back("restart");
      ++restarts_;
    }
    throw RestartRequested();
  }

  const std::string& invoke_key() const override {
    std::lock_guard lock(mutex_);
    return invoke_key_;
  }

 private:
  static std::string_view request_name(shell::WindowRequest request) {
    switch (request) {
      case shell::WindowRequest::Maximize:
        return "maximize";
      case shell::WindowRequest::Unminimize:
        return "unminimize";
      case shell::WindowRequest::Show:
        return "show";
      case shell::WindowRequest::Focus:
        return "focus";
    }
    return "?";
  }

  void remove_locked(const std::string& label) {
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    if (found->second.settings.on_closed) {
      pending_closed_hooks_.push_back(found->second.settings.on_closed);
    }
    windows_.erase(found);
  }

  mutable std::mutex mutex_;
  std::map<std::string, FakeWindow> windows_;
  std::vector<std::string> log_;
  std::vector<shell::ClosedHook> pending_closed_hooks_;
  std::optional<std::string> create_failure_;
  std::optional<std::string> open_link_failure_;
  std::set<std::string> visibility_failures_;
  std::set<std::string> request_failures_;
  std::string invoke_key_ = "0123456789abcdef0123456789abcdef";
  int restarts_ = 0;
};

// A fake shell with an application handle over it and a registry to fill before use.
struct FakeApp {
  FakeApp() = default;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;
  ~FakeApp() { shell->reset(); }

  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<base::StateRegistry> states = std::make_shared<base::StateRegistry>();
  shell::App app{shell, states};
};

// What a RecordingReply was answered with. Shared with the test, which keeps it after handing the
// reply itself away.
class ReplyRecord {
 public:
  int answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // The JSON of the last resolve, or absent.
  std::optional<std::string> resolved() const {
    std::lock_guard lock(mutex_);
    return resolved_;
  }
  // The message of the last reject, or absent.
  std::optional<std::string> rejected() const {
    std::lock_guard lock(mutex_);
    return rejected_;
  }

 private:
  friend class RecordingReply;
  mutable std::mutex mutex_;
  int answers_ = 0;
  std::optional<std::string> resolved_;
  std::optional<std::string> rejected_;
};

class RecordingReply : public shell::Reply {
 public:
  explicit RecordingReply(std::shared_ptr<ReplyRecord> record) : record_(std::move(record)) {}

  void resolve(const std::string& json) override {
    std::lock_guard lock(record_->mutex_);
    ++record_->answers_;
    record_->resolved_ = json;
  }
  void reject(const std::string& message) override {
    std::lock_guard lock(record_->mutex_);
    ++record_->answers_;
    record_->rejected_ = message;
  }

 private:
  std::shared_ptr<ReplyRecord> record_;
};

// A reply to hand to the code under test, and the record that the test reads afterwards.
inline std::pair<std::unique_ptr<shell::Reply>, std::shared_ptr<ReplyRecord>>
make_recording_reply() {
  auto record = std::make_shared<ReplyRecord>();
  return {std::make_unique<RecordingReply>(record), record};
}

}  // namespace cinderhold::testing
