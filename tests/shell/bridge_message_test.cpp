/*
 * Checks how a page's JSON message is turned into a bridge call: a key, a command and arguments
 * that are JSON text, raw bytes or absent. A message of the wrong shape gives no call, but a bad
 * key alone does not drop it.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

namespace cinderhold::shell {
namespace {

TEST(BridgeMessage, ReadsCallsWithJsonBytesOrNoArguments) {
  auto plain = parse_bridge_call(R"({"id":1,"key":"k1","command":"app_version"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->invoke_key, "k1");
  EXPECT_EQ(plain->command, "app_version");
  EXPECT_FALSE(plain->arguments);
  EXPECT_FALSE(plain->arguments_are_bytes);

  auto json = parse_bridge_call(
      R"({"key":"k","command":"steam_achievement","args":"{\"name\":\"ACH_1\"}"})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->arguments, R"({"name":"ACH_1"})");
  EXPECT_FALSE(json->arguments_are_bytes);

  auto bytes = parse_bridge_call(R"({"key":"k","command":"c","bytes":[0,1,255]})");
  ASSERT_TRUE(bytes);
  // Each number becomes one byte; the length is given because the first is a nul.
  EXPECT_EQ(bytes->arguments, std::string("\x00\x01\xff", 3));
  EXPECT_TRUE(bytes->arguments_are_bytes);
}

// The call survives with an empty key, so refusing it is left to whoever compares the key.
TEST(BridgeMessage, MissingOrMalformedKeyReadsAsEmpty) {
  for (const char* message : {R"({"command":"c"})", R"({"key":1,"command":"c"})"}) {
    auto call = parse_bridge_call(message);
    ASSERT_TRUE(call) << message;
    EXPECT_EQ(call->invoke_key, "") << message;
  }
}

TEST(BridgeMessage, DropsMalformedMessages) {
  // The brackets sit inside the argument string, so nesting is limited there too and not only in
  // the outer message.
  std::string deep = R"({"key":"k","command":"c","args":")" + std::string(100, '[') +
                     std::string(100, ']') + "\"}";
  const std::string cases[] = {
      "",
      "not json",
      R"(["key","command"])",
      R"({"key":"k"})",
      R"({"key":"k","command":["c"]})",
      R"({"key":"k","command":"c","args":{"name":1}})",  // arguments must arrive as JSON text
      R"({"key":"k","command":"c","args":"{unclosed"})",
      R"({"key":"k","command":"c","bytes":[256]})",
      R"({"key":"k","command":"c","bytes":[-1]})",
      R"({"key":"k","command":"c","bytes":"AAE="})",
      R"({"key":"k","command":"c","args":"1","bytes":[1]})",
      deep,
      std::string(R"({"key":"k","command":"c"})") + std::string(1, '\0') + "junk",
      std::string(R"({"key":"k","command":"c","args":"{}\u0000x"})"),
      std::string(200, '[') + std::string(200, ']'),
      R"({"key":"k","command":")" + std::string(kMaxBridgeMessage, 'x') + "\"}",
  };
  // The oversized case fills the command with kMaxBridgeMessage characters, so the JSON around it
  // pushes the message over the limit.
  for (const std::string& message : cases) {
    EXPECT_FALSE(parse_bridge_call(message)) << message.substr(0, 80);
  }
}

}  // namespace
}  // namespace cinderhold::shell
