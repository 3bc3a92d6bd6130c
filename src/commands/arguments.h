// Reading a command's arguments from a call, with the refusal texts the pages receive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace cinderhold::commands {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// A page value: the string under `key` of the call's JSON object, or the refusal text.
struct StringArgument {
  std::optional<std::string> value;
  std::string error;
};
StringArgument string_argument(const shell::Invocation& call, std::string_view key);

// The refusal for a shared state that was never registered.
std::string missing_state(std::string_view key, std::string_view command, std::string_view type);

}  // namespace cinderhold::commands
