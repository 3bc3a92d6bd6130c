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

// A key as the key-mismatch line shows it: at most its first 8 characters and its length, so the
// line never carries a whole key.
std::string key_summary(std::string_view key);

}  // namespace cinderhold::commands
