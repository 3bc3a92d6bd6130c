// What a page puts into a command call: the command name, the arguments, the page address. The
// first input byte chooses the window, the command (one of the table's, a made-up one, or the
// text up to the first line feed) and the arguments' form (JSON text, raw bytes or none); the
// rest is both the arguments and the page address. Checked:
// - extraction yields the string under the key or exactly one of the documented refusal texts,
//   never both and never neither;
// - the permission test allows only the granted (command, window, context) triples: the five
//   splash commands from local pages in "splash", `steam_achievement` in "game" from local pages
//   or from pages on the game address's origin; and it allows every one of those.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/arguments.h"
#include "commands/grants.h"
#include "config/config.h"
#include "shell/invocation.h"
#include "url/url.h"

namespace {

using namespace cinderhold;
using Json = nlohmann::json;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "command arguments: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

constexpr std::string_view kSplashCommands[] = {"app_version", "intro_started", "intro_finished",
                                                "open_download", "retry_launch"};
constexpr std::string_view kSteamAchievement = "steam_achievement";
constexpr std::string_view kCommands[] = {"app_version",    "intro_started", "intro_finished",
                                          "open_download",  "retry_launch",  "steam_achievement",
                                          "no_such_command"};
constexpr std::string_view kWindows[] = {"splash", "game", "other"};
constexpr std::string_view kKey = "name";

bool is_splash_command(std::string_view command) {
  return std::find(std::begin(kSplashCommands), std::end(kSplashCommands), command) !=
         std::end(kSplashCommands);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "invalid type: <what>, expected a string", with <what> naming the JSON value's kind.
bool names_the_value(std::string_view reason, const Json& value) {
  constexpr std::string_view kHead = "invalid type: ", kTail = ", expected a string";
  if (!starts_with(reason, kHead) || reason.size() < kHead.size() + kTail.size() ||
      reason.substr(reason.size() - kTail.size()) != kTail) {
    return false;
  }
  const std::string_view what =
      reason.substr(kHead.size(), reason.size() - kHead.size() - kTail.size());
  auto quoted = [&](std::string_view kind) {
    return starts_with(what, kind) && what.size() > kind.size() + 2 && what[kind.size()] == '`' &&
           what.back() == '`';
  };
  switch (value.type()) {
    case Json::value_t::null:
      return what == "null";
    case Json::value_t::boolean:
      return what == (value.get<bool>() ? "boolean `true`" : "boolean `false`");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      if (!quoted("integer ")) return false;
      const Json again = Json::parse(what.substr(9, what.size() - 10), nullptr, false);
      return again.is_number_integer() && again == value;
    }
    case Json::value_t::number_float:
      return quoted("floating point ");
    case Json::value_t::array:
      return what == "sequence";
    case Json::value_t::object:
      return what == "map";
    default:
      return false;
  }
}

void check_extraction(const shell::Invocation& call, std::string_view input) {
  const commands::StringArgument result = commands::string_argument(call, kKey);
  if (result.value.has_value() == !result.error.empty())
    fail("value and refusal both or neither", input);

  const std::string prefix =
      "invalid args `" + std::string(kKey) + "` for command `" + call.command + "`: ";
  const std::string missing =
      prefix + "command " + call.command + " missing required key " + std::string(kKey);
  if (call.arguments_are_bytes) {
    const std::string bytes = prefix + "command " + call.command + " expected a value for key " +
                              std::string(kKey) + " but the IPC call used a bytes payload";
    if (result.error != bytes) fail("bytes payload not refused as such", input);
    return;
  }
  const Json arguments = call.arguments ? Json::parse(*call.arguments, nullptr, false)
                                        : Json(Json::value_t::discarded);
  if (!arguments.is_object() || !arguments.contains(kKey)) {
    if (result.error != missing) fail("missing key not refused as such", input);
    return;
  }
  const Json& value = arguments[std::string(kKey)];
  if (value.is_string()) {
    if (result.value != value.get<std::string>()) fail("extracted another string", input);
    return;
  }
  if (!starts_with(result.error, prefix) ||
      !names_the_value(std::string_view(result.error).substr(prefix.size()), value)) {
    fail("wrong refusal for a value of another type", input);
  }
}

// The game address's origin: https, the game host, the default port; credentials, path, query and
// fragment play no part.
bool on_game_origin(std::string_view page_url) {
  const auto page = url::parse(page_url);
  return page && page->scheme() == "https" && page->host() == std::string(config::kGameHost) &&
         !page->port();
}

void check_permission(std::string_view command, std::string_view window,
                      std::string_view page_url) {
  const bool allowed = commands::authorize(command, window, page_url);
  const bool local = commands::is_local_page(page_url);
  const bool granted =
      (window == "splash" && is_splash_command(command) && local) ||
      (window == "game" && command == kSteamAchievement && (local || on_game_origin(page_url)));
  if (allowed != granted)
    fail(allowed ? "allowed an ungranted call" : "refused a granted call", page_url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  shell::Invocation call;
  call.window_label = kWindows[(choice & 0x03) % std::size(kWindows)];
  const std::size_t command_choice = (choice >> 2) & 0x07;
  if (command_choice < std::size(kCommands)) {
    call.command = kCommands[command_choice];
  } else {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    call.command = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  switch ((choice >> 5) & 0x03) {
    case 0:
    case 1:
      call.arguments = std::string(rest);
      break;
    case 2:
      call.arguments = std::string(rest);
      call.arguments_are_bytes = true;
      break;
    default:
      break;
  }
  call.page_url = rest;

  check_extraction(call, rest);
  check_permission(call.command, call.window_label, call.page_url);
  return 0;
}
