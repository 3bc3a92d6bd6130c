// The platform-neutral face of the web-view shell. One implementation per platform (gtk/,
// webview2/); tests use stand-ins. Every member may be called from any thread unless it says
// otherwise: window requests made off the event-loop thread are queued to the loop in the order
// they are sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "shell/window_settings.h"

namespace cinderhold::shell {

enum class WindowRequest { Maximize, Unminimize, Show, Focus };

class Shell {
 public:
  virtual ~Shell() = default;

  // Builds a window. From another thread, waits until the window exists or building failed.
  // Fails when a window with the same label is open. A window closed before it was complete (the
  // player closed it while its view was being made) counts as built: it has gone since, as any
  // closed window goes.
  virtual base::Status create_window(WindowSettings settings) = 0;
  // Whether a window with this label is open now.
  virtual bool has_window(std::string_view label) = 0;
  // Runs at once on the event-loop thread; queued from other threads (and then reports success
  // once queued). Fails when no such window is open.
  virtual base::Status request(std::string_view label, WindowRequest request) = 0;
  // Whether the window is visible; absent when there is no such window or the query failed.
  // Waits for the answer when called off the event-loop thread.
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  // Asks the window to close. Always queued, also on the event-loop thread.
  virtual void close(std::string_view label) = 0;
  // Runs a script in the window's web view; its outcome inside the page is not observed.
  virtual base::Status run_script(std::string_view label, std::string script) = 0;

  // Opens an address with the system's default handler for its scheme.
  virtual base::Status open_link(std::string_view address) = 0;
  // Starts the launcher's own executable again with this process's arguments, then ends this
  // process with exit code 0 (also when the new process could not be started). A shell whose
  // engine must not be re-entered does it once the current event has been handled, so this may
  // return; the process ends all the same.
  virtual void restart() = 0;

  // The random key drawn at start-up and placed in every page's bridge.
  virtual const std::string& invoke_key() const = 0;
};

}  // namespace cinderhold::shell
