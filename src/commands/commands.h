// The command surface: the six commands that pages call, their grants, argument extraction and
// refusal texts.
#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/invocation.h"

namespace cinderhold::commands {

// Handles one call on the event-loop thread: key test, permission test, dispatch, arguments,
// effect, answer.
void handle_command(shell::App& app, shell::Invocation call, std::unique_ptr<shell::Reply> reply);

}  // namespace cinderhold::commands
