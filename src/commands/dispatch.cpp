/*
 * Runs a call through its tests in a fixed order and passes the reply to the first table row with
 * a matching name. A wrong key ends the call with a line on standard error and no answer, whereas
 * a failed permission test or an unknown name rejects the reply.
 */
#include "commands/dispatch.h"

#include "base/diagnostics.h"
#include "commands/grants.h"

namespace cinderhold::commands {

std::string key_mismatch_line(std::string_view expected, std::string_view received) {
  return base::format_message(
      "command call dropped: invoke key mismatch, expected a key of {} characters, received {} "
      "characters",
      {std::to_string(expected.size()), std::to_string(received.size())});
}

void handle_call(std::span<const Command> table, shell::App& app, shell::Invocation call,
                 std::unique_ptr<shell::Reply> reply) {
  if (call.invoke_key != app.invoke_key()) {
    base::report(key_mismatch_line(app.invoke_key(), call.invoke_key));
    return;
  }
  // Tested before the table lookup, so an unknown command without a grant is refused here; "not
  // found" is reached only for a granted name that has no row.
  if (!authorize(call.command, call.window_label, call.page_url)) {
    reply->reject(base::format_message("Command {} not allowed by ACL", {call.command}));
    return;
  }
  for (const Command& command : table) {
    if (command.name == call.command) {
      command.run(app, call, std::move(reply));
      return;
    }
  }
  reply->reject(base::format_message("Command {} not found", {call.command}));
}

}  // namespace cinderhold::commands
