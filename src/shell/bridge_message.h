// The message that a page's call of the script bridge sends to the launcher: a JSON text written
// by the injected bridge, but reaching the launcher from page content, so read as untrusted input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cinderhold::shell {

struct BridgeCall {
  std::string invoke_key;
  std::string command;
  // JSON text, or the raw bytes when `arguments_are_bytes`; absent when the page passed none.
  std::optional<std::string> arguments;
  bool arguments_are_bytes = false;
};

inline constexpr std::size_t kMaxBridgeMessage = 1024 * 1024;
// Deeper JSON than this is refused rather than parsed.
inline constexpr std::size_t kMaxBridgeNesting = 64;

// The message is a JSON object {"key": string, "command": string} with at most one of
// "args" (a string holding JSON text) and "bytes" (an array of integers 0 to 255); other members
// are ignored. Absent for anything else, or for a message larger than kMaxBridgeMessage.
std::optional<BridgeCall> parse_bridge_call(std::string_view message);

// Whether `text` is one JSON value nested no deeper than kMaxBridgeNesting.
bool is_json_value(std::string_view text);

}  // namespace cinderhold::shell
