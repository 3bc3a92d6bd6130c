// Handling one call against a command table: key test, permission test, dispatch. Each command
// extracts its own arguments and answers (or, for a restart, never answers).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/invocation.h"

namespace cinderhold::commands {

using CommandBody = void (*)(shell::App& app, const shell::Invocation& call,
                             std::unique_ptr<shell::Reply> reply);

struct Command {
  std::string_view name;
  CommandBody run;
};

void handle_call(std::span<const Command> table, shell::App& app, shell::Invocation call,
                 std::unique_ptr<shell::Reply> reply);

// The line for a call whose key is not the launcher's: the length of each key and no character of
// either, so the line never gives away any part of the expected key.
std::string key_mismatch_line(std::string_view expected, std::string_view received);

}  // namespace cinderhold::commands
