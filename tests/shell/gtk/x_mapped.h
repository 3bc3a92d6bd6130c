// Asks the X server directly whether a top-level window of this process is mapped: apart from the
// probe's other sources, whose names clash with Xlib's.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace cinderhold::shell_test {

// This process's top-level window titled `title`, found once, on a connection of its own kept
// open, so that each question is one round trip.
class XMapState {
 public:
  explicit XMapState(const std::string& title);
  ~XMapState();
  XMapState(const XMapState&) = delete;
  XMapState& operator=(const XMapState&) = delete;

  // Whether the window is mapped now; nothing if it was not found.
  std::optional<bool> mapped() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace cinderhold::shell_test
