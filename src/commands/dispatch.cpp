#include "commands/dispatch.h"

#include "commands/grants.h"
#include "shell/diagnostics.h"

namespace cinderhold::commands {

std::string key_summary(std::string_view key) {
  constexpr std::size_t kShown = 8;
  std::string shown;
  for (char c : key.substr(0, kShown)) shown.push_back(c >= 0x21 && c < 0x7f ? c : '?');
  if (key.size() > kShown) shown += "...";
  return shell::format_message("\"{}\" ({} characters)", {shown, std::to_string(key.size())});
}

void handle_call(std::span<const Command> table, shell::App& app, shell::Invocation call,
                 std::unique_ptr<shell::Reply> reply) {
  if (call.invoke_key != app.invoke_key()) {
    shell::report(
        shell::format_message("command call dropped: invoke key mismatch, expected {}, received {}",
                              {key_summary(app.invoke_key()), key_summary(call.invoke_key)}));
    return;
  }
  if (!authorize(call.command, call.window_label, call.page_url)) {
    reply->reject(shell::format_message("Command {} not allowed by ACL", {call.command}));
    return;
  }
  for (const Command& command : table) {
    if (command.name == call.command) {
      command.run(app, call, std::move(reply));
      return;
    }
  }
  reply->reject(shell::format_message("Command {} not found", {call.command}));
}

}  // namespace cinderhold::commands
