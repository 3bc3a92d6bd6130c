/*
 * Pins down how string_argument takes one string out of a call's JSON arguments. Each test builds
 * an invocation with call_with and checks either the value or the exact error text, since a
 * refusal leaves the value empty and explains itself in error.
 */
#include "commands/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cinderhold::commands {
namespace {

// Passing nullopt stands for a call without arguments, which differs from an empty string of
// arguments though both are refused alike.
shell::Invocation call_with(std::optional<std::string> arguments, bool bytes = false) {
  shell::Invocation call;
  call.command = "steam_achievement";
  call.arguments = std::move(arguments);
  call.arguments_are_bytes = bytes;
  return call;
}

TEST(StringArgument, ReadsTheStringUnderTheKey) {
  EXPECT_EQ(string_argument(call_with(R"({"name":"ACH_WIN_ONE_GAME"})"), "name").value,
            "ACH_WIN_ONE_GAME");
  // The raw literal hands the JSON escape over undecoded; the result must be its UTF-8 form, the
  // two bytes c3 a9.
  EXPECT_EQ(string_argument(call_with(R"({"other":1,"name":"caf\u00e9"})"), "name").value,
            "caf\xc3\xa9");
  // An empty string is a value, not a missing key.
  EXPECT_EQ(string_argument(call_with(R"({"name":""})"), "name").value, "");
}

// Arguments that are absent, malformed or not an object all count as a missing key, and keys are
// matched by exact case. A value of the wrong type is named in the error, with its content for
// numbers and booleans. The bytes flag takes precedence, even over arguments that would otherwise
// be accepted.
TEST(StringArgument, RefusesWithTheDecoderTexts) {
  const std::string prefix = "invalid args `name` for command `steam_achievement`: ";
  const std::string missing = prefix + "command steam_achievement missing required key name";
  const std::string bytes = prefix +
                            "command steam_achievement expected a value for key name but the IPC "
                            "call used a bytes payload";
  auto invalid = [&](const std::string& what) {
    return prefix + "invalid type: " + what + ", expected a string";
  };
  struct Case {
    std::optional<std::string> arguments;
    bool bytes;
    std::string error;
  } cases[] = {
      {std::nullopt, false, missing},
      {"{}", false, missing},
      {R"({"Name":"x"})", false, missing},
      {R"(["name"])", false, missing},
      {"5", false, missing},
      {"null", false, missing},
      {R"("name")", false, missing},
      {"{name:", false, missing},
      {"", false, missing},
      {R"({"name":5})", false, invalid("integer `5`")},
      {R"({"name":-7})", false, invalid("integer `-7`")},
      {R"({"name":18446744073709551615})", false, invalid("integer `18446744073709551615`")},
      {R"({"name":1.5})", false, invalid("floating point `1.5`")},
      {R"({"name":null})", false, invalid("null")},
      {R"({"name":true})", false, invalid("boolean `true`")},
      {R"({"name":["a"]})", false, invalid("sequence")},
      {R"({"name":{"a":1}})", false, invalid("map")},
      {std::nullopt, true, bytes},
      {R"({"name":"x"})", true, bytes},
  };
  for (const Case& c : cases) {
    StringArgument result = string_argument(call_with(c.arguments, c.bytes), "name");
    EXPECT_FALSE(result.value) << c.arguments.value_or("(none)");
    EXPECT_EQ(result.error, c.error) << c.arguments.value_or("(none)");
  }
}

}  // namespace
}  // namespace cinderhold::commands
