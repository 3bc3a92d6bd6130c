/*
 * Extracts a string argument from a page's call and words the refusal when that fails.
 * string_argument checks the payload kind, then the presence of the key, then the type of its
 * value, and the first failed check decides the text. invalid_args puts the same frame around each
 * reason.
 */
#include "commands/arguments.h"

#include <nlohmann/json.hpp>

#include "base/diagnostics.h"

namespace cinderhold::commands {
namespace {

// How the decoder names a JSON value it did not expect.
std::string unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    // Covers the library's binary and discarded kinds, which parsed JSON text does not place
    // inside an object.
    default:
      return "value";
  }
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  // Inserted values are not scanned again, so a "{}" inside the reason or the command name stays
  // as it is.
  return base::format_message("invalid args `{}` for command `{}`: {}", {key, command, reason});
}

StringArgument string_argument(const shell::Invocation& call, std::string_view key) {
  if (call.arguments_are_bytes) {
    return {std::nullopt,
            invalid_args(key, call.command,
                         base::format_message("command {} expected a value for key {} but the IPC "
                                              "call used a bytes payload",
                                              {call.command, key}))};
  }
  // Built once because three cases share it: no arguments, arguments that are not a JSON object,
  // and an object without the key.
  const std::string missing =
      invalid_args(key, call.command,
                   base::format_message("command {} missing required key {}", {call.command, key}));
  if (!call.arguments) return {std::nullopt, missing};
  // The false turns off exceptions: malformed text yields a discarded value, which the is_object
  // test below refuses.
  const nlohmann::json arguments = nlohmann::json::parse(*call.arguments, nullptr, false);
  if (!arguments.is_object()) return {std::nullopt, missing};
  const auto found = arguments.find(key);
  if (found == arguments.end()) return {std::nullopt, missing};
  // A key that holds null is present but of the wrong type. For {"name": 5} the reason reads
  // "invalid type: integer `5`, expected a string".
  if (!found->is_string()) {
    return {std::nullopt, invalid_args(key, call.command,
                                       base::format_message("invalid type: {}, expected {}",
                                                            {unexpected(*found), "a string"}))};
  }
  return {found->get<std::string>(), ""};
}

std::string missing_state(std::string_view key, std::string_view command, std::string_view type) {
  return invalid_args(key, command,
                      base::format_message("the shared state {} is not registered", {type}));
}

}  // namespace cinderhold::commands
