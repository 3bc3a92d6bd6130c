// The message a page's bridge call sends to the launcher, read as untrusted page content. Per
// input:
// - the input as a whole message: a call is read only from a JSON object with string "key" and
//   "command" and at most one of "args" (JSON text) and "bytes" (integers 0 to 255), nested no
//   deeper than the limit; what is read must be what the message holds;
// - the input as a JSON value test, compared with the JSON library and an independent depth count;
// - the input as the payload of a well-formed message, written as "args" and as "bytes": the call
//   must carry the payload unchanged (or refuse "args" exactly when they are no acceptable JSON).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/bridge_message.h"

namespace {

using cinderhold::shell::BridgeCall;
using cinderhold::shell::is_json_value;
using cinderhold::shell::kMaxBridgeMessage;
using cinderhold::shell::kMaxBridgeNesting;
using cinderhold::shell::parse_bridge_call;
using Json = nlohmann::json;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "bridge message: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

std::size_t depth(const Json& value) {
  if (!value.is_array() && !value.is_object()) return 0;
  std::size_t deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, depth(item));
  return deepest + 1;
}

// The library's reading of `text`, when it is JSON at all. The library stops reading at a NUL
// byte, which JSON text never holds.
std::optional<Json> reference_parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool acceptable_json(const std::optional<Json>& value, std::string_view text) {
  return value && text.size() <= kMaxBridgeMessage && depth(*value) <= kMaxBridgeNesting;
}

void check_message(std::string_view input) {
  const std::optional<Json> reference = reference_parse(input);
  if (is_json_value(input) != acceptable_json(reference, input)) {
    fail("JSON value test disagrees with the library", input);
  }

  const std::optional<BridgeCall> call = parse_bridge_call(input);
  if (!call) return;
  if (!acceptable_json(reference, input) || !reference->is_object()) {
    fail("read a call from no acceptable JSON object", input);
  }
  const Json& message = *reference;
  // A missing or non-string key reads as empty, so that the key test refuses the call aloud.
  const Json key = message.value("key", Json());
  if ((key.is_string() ? key.get<std::string>() : std::string()) != call->invoke_key) {
    fail("key changed", input);
  }
  if (message.value("command", Json()) != call->command) fail("command changed", input);

  const bool has_args = message.contains("args");
  const bool has_bytes = message.contains("bytes");
  if (has_args && has_bytes) fail("read a call with both args and bytes", input);
  if (call->arguments.has_value() != (has_args || has_bytes)) fail("arguments lost", input);
  if (call->arguments_are_bytes != has_bytes) fail("argument kind changed", input);
  if (has_args) {
    if (message["args"] != *call->arguments) fail("args changed", input);
    if (!is_json_value(*call->arguments)) fail("args are no acceptable JSON", input);
  }
  if (has_bytes) {
    const Json& bytes = message["bytes"];
    if (bytes.size() != call->arguments->size()) fail("byte count changed", input);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != static_cast<unsigned char>((*call->arguments)[i])) {
        fail("bytes changed", input);
      }
    }
  }
}

void check_payload(std::string_view input) {
  Json bytes = Json::array();
  for (char c : input) bytes.push_back(static_cast<unsigned char>(c));
  const auto as_bytes =
      parse_bridge_call(Json{{"key", "k"}, {"command", "c"}, {"bytes", bytes}}.dump());
  if (!as_bytes || !as_bytes->arguments_are_bytes || as_bytes->arguments != input) {
    fail("bytes payload not carried unchanged", input);
  }

  std::string args_message;
  try {
    args_message = Json{{"key", "k"}, {"command", "c"}, {"args", input}}.dump();
  } catch (const Json::type_error&) {
    return;  // not UTF-8: a page cannot send it as text
  }
  const auto as_args = parse_bridge_call(args_message);
  const bool acceptable = acceptable_json(reference_parse(input), input);
  if (as_args.has_value() != acceptable) fail("args refused or accepted wrongly", input);
  if (as_args && (as_args->arguments_are_bytes || as_args->arguments != input)) {
    fail("args payload not carried unchanged", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_message(input);
  check_payload(input);
  return 0;
}
