/*
 * Binds the command names that pages use to the functions that carry them out. handle_command
 * passes the table to handle_call, which picks a row and hands its body the reply. A body fetches
 * the shared state or argument it needs, rejects and stops if that is absent, and otherwise
 * performs its effect and resolves with JSON text. retry_launch is the exception: it drops its
 * reply unanswered.
 */
#include "commands/commands.h"

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "commands/dispatch.h"
#include "config/config.h"
#include "intro/intro_sound.h"
#include "launch/launch.h"
#include "steam/steam.h"

namespace cinderhold::commands {
namespace {

constexpr std::string_view kNull = "null";

// A shared state the command takes, or a rejection when it was never registered.
template <class T>
std::shared_ptr<T> shared_state(const shell::App& app, const shell::Invocation& call,
                                std::string_view key, std::string_view type, shell::Reply& reply) {
  // A null return means the reply has already been rejected, so the caller must return without
  // answering again. The key and type only feed the refusal text; the lookup itself goes by T.
  std::shared_ptr<T> state = app.state<T>();
  if (!state) reply.reject(missing_state(key, call.command, type));
  return state;
}

void app_version(shell::App&, const shell::Invocation&, std::unique_ptr<shell::Reply> reply) {
  // dump() adds the quotes and escapes that make the version a JSON string.
  reply->resolve(nlohmann::json(config::kVersion).dump());
}

void intro_started(shell::App& app, const shell::Invocation& call,
                   std::unique_ptr<shell::Reply> reply) {
  auto sound = shared_state<intro::IntroSound>(app, call, "sound", "IntroSound", *reply);
  if (!sound) return;
  sound->start();
  reply->resolve(std::string(kNull));
}

void intro_finished(shell::App& app, const shell::Invocation& call,
                    std::unique_ptr<shell::Reply> reply) {
  auto sound = shared_state<intro::IntroSound>(app, call, "sound", "IntroSound", *reply);
  if (!sound) return;
  // The qualified name selects the function in the intro namespace; without it the call would
  // refer to this command body, whose parameters differ.
  intro::intro_finished(app, *sound);
  reply->resolve(std::string(kNull));
}

void open_download(shell::App& app, const shell::Invocation&, std::unique_ptr<shell::Reply> reply) {
  launch::open_download(app);
  reply->resolve(std::string(kNull));
}

// Restarts the process; the page's promise stays pending until this process ends.
void retry_launch(shell::App& app, const shell::Invocation&, std::unique_ptr<shell::Reply>) {
  launch::retry_launch(app);
}

void steam_achievement(shell::App& app, const shell::Invocation& call,
                       std::unique_ptr<shell::Reply> reply) {
  // The argument is read before the state is looked up, so a bad name is reported even when no
  // Steam state is registered.
  StringArgument name = string_argument(call, "name");
  if (!name.value) {
    reply->reject(name.error);
    return;
  }
  auto steam = shared_state<steam::Steam>(app, call, "steam", "Steam", *reply);
  if (!steam) return;
  const bool unlocked = steam::steam_achievement(*steam, *name.value);
  // An achievement that was not unlocked is still a resolved call with the answer false; rejection
  // is kept for a bad argument or an absent state.
  reply->resolve(unlocked ? "true" : "false");
}

constexpr Command kCommands[] = {
    {"app_version", app_version},       {"intro_started", intro_started},
    {"intro_finished", intro_finished}, {"open_download", open_download},
    {"retry_launch", retry_launch},     {"steam_achievement", steam_achievement},
};

}  // namespace

void handle_command(shell::App& app, shell::Invocation call, std::unique_ptr<shell::Reply> reply) {
  handle_call(kCommands, app, std::move(call), std::move(reply));
}

}  // namespace cinderhold::commands
