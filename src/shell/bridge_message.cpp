/*
 * Turns the text of a bridge call into a BridgeCall, or into nothing when it breaks a rule. Both
 * public functions go through parse_json, which checks size, nesting and NUL bytes before the JSON
 * library builds a tree. parse_bridge_call takes that path twice: for the message, then through
 * is_json_value for the text inside "args". No state is kept between calls.
 */
#include "shell/bridge_message.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace cinderhold::shell {
namespace {

// The deepest nesting of arrays and objects, counted outside strings; stops counting at the limit.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The first opener past the limit ends the scan: 65 open brackets return 65, which
      // parse_json refuses.
      if (deepest > kMaxBridgeNesting) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is skipped, since the unsigned count would wrap around.
      --depth;
    }
  }
  return deepest;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  if (text.size() > kMaxBridgeMessage || nesting_depth(text) > kMaxBridgeNesting) {
    return std::nullopt;
  }
  // The reader takes a NUL byte for the end of the input, and JSON text never holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // With exceptions turned off by the last argument, malformed text comes back as a discarded
  // value.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> byte_string(const nlohmann::json& array) {
  if (!array.is_array()) return std::nullopt;
  std::string bytes;
  bytes.reserve(array.size());
  for (const auto& item : array) {
    // Negative numbers and fractions are not unsigned, so -1 and 1.0 are refused, as is 256; an
    // empty array gives an empty string.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(item.get<std::uint64_t>()));
  }
  return bytes;
}

}  // namespace

bool is_json_value(std::string_view text) {
  return parse_json(text).has_value();
}

std::optional<BridgeCall> parse_bridge_call(std::string_view message) {
  auto value = parse_json(message);
  if (!value || !value->is_object()) return std::nullopt;
  auto key = value->find("key");
  auto command = value->find("command");
  if (command == value->end() || !command->is_string()) return std::nullopt;

  // A missing or malformed key reads as empty: the key test refuses it and says so.
  std::string invoke_key = key != value->end() && key->is_string() ? key->get<std::string>() : "";
  BridgeCall call{std::move(invoke_key), command->get<std::string>(), std::nullopt, false};
  auto arguments = value->find("args");
  auto bytes = value->find("bytes");
  if (arguments != value->end() && bytes != value->end()) return std::nullopt;
  if (arguments != value->end()) {
    if (!arguments->is_string() || !is_json_value(arguments->get_ref<const std::string&>())) {
      return std::nullopt;
    }
    // Kept as text; the parse above was only a check.
    call.arguments = arguments->get<std::string>();
  } else if (bytes != value->end()) {
    call.arguments = byte_string(*bytes);
    if (!call.arguments) return std::nullopt;
    call.arguments_are_bytes = true;
  }
  return call;
}

}  // namespace cinderhold::shell
