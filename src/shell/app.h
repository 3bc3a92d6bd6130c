// The application handle: a cheap, clonable, thread-safe handle to the running shell and the
// shared-state registry. Clones stay valid until the process ends.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/state_registry.h"
#include "shell/shell.h"

namespace cinderhold::shell {

class Window;

class App {
 public:
  App(std::shared_ptr<Shell> shell, std::shared_ptr<const base::StateRegistry> states)
      : shell_(std::move(shell)), states_(std::move(states)) {}

  // The open window with this label, if any. The result names the window; it does not keep it open.
  std::optional<Window> window(std::string_view label) const;
  base::Status create_window(WindowSettings settings) const {
    return shell_->create_window(std::move(settings));
  }

  template <class T>
  std::shared_ptr<T> state() const {
    return states_->get<T>();
  }

  base::Status open_link(std::string_view address) const { return shell_->open_link(address); }
  // Ends this process for a new copy, at once or after the current event (Shell::restart).
  void restart() const { shell_->restart(); }
  const std::string& invoke_key() const { return shell_->invoke_key(); }

  Shell& shell() const { return *shell_; }

 private:
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<const base::StateRegistry> states_;
};

// Requests to one window, found by label at the moment each request runs: a request to a window
// that has closed since the lookup simply fails.
class Window {
 public:
  Window(std::shared_ptr<Shell> shell, std::string label)
      : shell_(std::move(shell)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  base::Status maximize() const { return shell_->request(label_, WindowRequest::Maximize); }
  base::Status unminimize() const { return shell_->request(label_, WindowRequest::Unminimize); }
  base::Status show() const { return shell_->request(label_, WindowRequest::Show); }
  base::Status focus() const { return shell_->request(label_, WindowRequest::Focus); }
  std::optional<bool> is_visible() const { return shell_->is_visible(label_); }
  void close() const { shell_->close(label_); }
  base::Status run_script(std::string script) const {
    return shell_->run_script(label_, std::move(script));
  }

 private:
  std::shared_ptr<Shell> shell_;
  std::string label_;
};

inline std::optional<Window> App::window(std::string_view label) const {
  if (!shell_->has_window(label)) return std::nullopt;
  return Window(shell_, std::string(label));
}

}  // namespace cinderhold::shell
