// Which of a page's permission requests the launcher grants: the one decision that both engines
// share. Every request is answered at once, with no prompt, and nothing is remembered: each
// engine maps its own request to a kind and asks here, every time.
#pragma once

#include <string_view>

namespace cinderhold::shell {

enum class Permission {
  // Granted to the window's own origin: what the game needs.
  Fullscreen,   // an element of the page fills the screen
  Autoplay,     // the page's own sounds and media play without a click first
  PointerLock,  // the page hides the pointer and reads its movements (mouse-steered play)
  // Denied everywhere.
  Notifications,
  Camera,
  Microphone,
  ScreenCapture,
  Geolocation,
  ClipboardRead,
  Midi,
  Sensors,
  FileAccess,
  LocalFonts,
  WindowManagement,
  AutomaticDownloads,
  StorageAccess,
  MediaKeys,
  Other,
};

// Whether a request of `kind` from the document at `requester` is granted in a window built on
// `window_address`: only the kinds marked above, and only when the requester has the window's own
// origin (for the game window, the game's origin). Both addresses are as the engine or the URL
// parser serialise them; an address without a host origin (data:, blob:, about:) is denied.
bool permission_granted(Permission kind, std::string_view requester,
                        std::string_view window_address);

// The origin of a serialised address, "scheme://host[:port]" without user information; empty when
// it has none.
std::string_view address_origin(std::string_view address);

}  // namespace cinderhold::shell
