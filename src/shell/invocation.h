// A command call that arrived from a page through the script bridge, and the way to answer it.
#pragma once

#include <optional>
#include <string>

namespace cinderhold::shell {

struct Invocation {
  std::string command;
  // JSON text of the arguments; absent when the page passed none.
  std::optional<std::string> arguments;
  // The page passed raw bytes (an ArrayBuffer or typed array) instead of JSON.
  bool arguments_are_bytes = false;
  // Label of the calling window.
  std::string window_label;
  // Address of the calling page: the top-level page of the calling view. Frames of other origins
  // cannot reach the bridge, so this is the caller's own origin.
  std::string page_url;
  std::string invoke_key;
};

// Answers one call at most once. Destroying it unanswered leaves the page's promise pending.
class Reply {
 public:
  virtual ~Reply() = default;
  // Fulfils the page's promise with the JSON value `json`.
  virtual void resolve(const std::string& json) = 0;
  // Rejects the page's promise with the message string.
  virtual void reject(const std::string& message) = 0;
};

}  // namespace cinderhold::shell
