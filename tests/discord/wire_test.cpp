/*
 * Compares the Discord wire format and endpoint lists with literal values: frame headers, JSON
 * payloads, nonces, reply checks, and socket and pipe names. Payloads are compared as text, not as
 * parsed JSON, so key order, escaping and spacing count too. The environment lookup is a callback,
 * which lets a map stand in for the real variables.
 */
#include "discord/wire.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "config/config.h"
#include "discord/ipc_candidates.h"
#include "discord/publisher.h"

namespace cinderhold::discord {
namespace {

using namespace std::string_literals;

TEST(DiscordFrames, HandshakeIsFortyOneBytesBehindALittleEndianHeader) {
  const std::string payload = handshake_payload(config::kDiscordApplicationId);
  EXPECT_EQ(payload,
            R"({"client_id":")"s + std::string(config::kDiscordApplicationId) + R"(","v":1})");
  // The fixed text takes 14 characters before the id and 8 after it, so 41 also requires an
  // application id of 19 characters.
  EXPECT_EQ(payload.size(), 41u);
  // 41 is 0x29, stored lowest byte first after the four zero bytes of the opcode. The `s` suffix
  // keeps those zeros; a plain C string would end at the first one.
  EXPECT_EQ(encode_frame(Opcode::Handshake, payload), "\0\0\0\0\x29\0\0\0"s + payload);
}

TEST(DiscordFrames, CloseFrameIsExactlyTenBytes) {
  // Four bytes of opcode 2, four bytes of length 2, then the two bytes of `{}`.
  EXPECT_EQ(encode_frame(Opcode::Close, kClosePayload), "\x02\0\0\0\x02\0\0\0{}"s);
}

TEST(DiscordFrames, HeaderDecodesLittleEndian) {
  // The four opcode bytes all differ, so any mix-up in their order shows. The length bytes 00 00
  // 01 00 give 0x00010000, or 65536.
  const FrameHeader header = decode_frame_header({0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(header.opcode, 0x04030201u);
  EXPECT_EQ(header.length, 0x10000u);
}

TEST(DiscordPayloads, PresenceUpdateHasSortedKeysAndNothingElse) {
  // Keys are in alphabetical order at every level, and activity members that are not set must be
  // absent rather than null.
  const std::string expected =
      R"({"args":{"activity":{"assets":{"large_image":"cinderhold-icon"},)"
      R"("buttons":[{"label":"Play now!","url":")" +
      std::string(config::kWebsiteRoot) +
      R"("}],"details":"Play Cinderhold","timestamps":{"start":1700000000}},"pid":4242},)"
      R"("cmd":"SET_ACTIVITY","nonce":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0"})";
  EXPECT_EQ(activity_update_payload(presence_activity(1700000000), 4242,
                                    "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0"),
            expected);
}

TEST(DiscordPayloads, EveryActivityMemberSortsAndEscapes) {
  Activity activity;
  // Zero is a set value and must appear as `"type":0`; only members left unset are dropped.
  activity.type = 0;
  activity.status_display_type = 2;
  activity.state_url = "https://s";
  activity.state = "st";
  activity.name = "n";
  // The quotes and the newline must come out as JSON escapes, while the two UTF-8 bytes of the
  // accented letter pass through unchanged. The expected text holds those bytes in an ordinary
  // literal, because a raw string does not interpret `\x`.
  activity.details = "Say \"hi\"\n\xc3\xa9";
  activity.details_url = "https://d";
  // `emplace` creates the optional group, and the lines after it fill the same object. Members are
  // set out of alphabetical order, so sorted output cannot come from the order of assignment.
  activity.timestamps.emplace().end = 20;
  activity.timestamps->start = 10;
  activity.secrets.emplace().spectate = "sp";
  activity.secrets->match = "m";
  activity.secrets->join = "j";
  ActivityAssets& assets = activity.assets.emplace();
  assets.small_url = "su";
  assets.small_text = "st";
  assets.small_image = "si";
  assets.large_url = "lu";
  assets.large_text = "lt";
  assets.large_image = "li";
  activity.buttons = {{"a", "https://a"}, {"b", "https://b"}};
  EXPECT_EQ(
      activity_update_payload(activity, 1, "x"),
      R"({"args":{"activity":{"assets":{"large_image":"li","large_text":"lt","large_url":"lu",)"
      R"("small_image":"si","small_text":"st","small_url":"su"},)"
      R"("buttons":[{"label":"a","url":"https://a"},{"label":"b","url":"https://b"}],)"
      R"("details":"Say \"hi\"\n)"
      "\xc3\xa9"
      R"(","details_url":"https://d","name":"n",)"
      R"("secrets":{"join":"j","match":"m","spectate":"sp"},"state":"st","state_url":"https://s",)"
      R"("status_display_type":2,"timestamps":{"end":20,"start":10},"type":0},"pid":1},)"
      R"("cmd":"SET_ACTIVITY","nonce":"x"})");
}

// An activity with nothing set is still sent as `{}`, not left out or written as null.
TEST(DiscordPayloads, EmptyActivityIsAnEmptyObject) {
  EXPECT_EQ(activity_update_payload(Activity{}, 7, "x"),
            R"({"args":{"activity":{},"pid":7},"cmd":"SET_ACTIVITY","nonce":"x"})");
}

TEST(DiscordNonce, FormatsVersionFourUuids) {
  struct Case {
    std::array<unsigned char, 16> bytes;
    const char* uuid;
  };
  // All zeros show which bits are forced on, all ones which are forced off. In the last case byte
  // 6 changes from cd to 4d for the version, and byte 8 from 01 to 81 for the variant.
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
        0xef},
       "01234567-89ab-4def-8123-456789abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_uuid_v4(c.bytes), c.uuid);
}

// Only the form of a reply is judged, so an error message from Discord still counts as Success.
// The text check takes precedence: a bad byte inside otherwise well-formed JSON gives
// ReplyNotText, while the empty string is valid text but not JSON.
TEST(DiscordReply, AcceptsOnlyUtf8JsonText) {
  struct Case {
    std::string payload;
    IpcOutcome outcome;
  };
  const Case cases[] = {
      {R"({"evt":"READY"})", IpcOutcome::Success},
      {R"({"code":4000,"message":"Invalid Client ID"})", IpcOutcome::Success},
      {"\"caf\xc3\xa9 \xf0\x9f\x94\xa5\"", IpcOutcome::Success},
      {"\"\xef\xbf\xbf\"", IpcOutcome::Success},  // U+FFFF is text
      {"{\"evt\":\"\xff\"}", IpcOutcome::ReplyNotText},
      {"\"\x80\"", IpcOutcome::ReplyNotText},              // lone continuation byte
      {"\"\xc3\"", IpcOutcome::ReplyNotText},              // sequence cut short
      {"\"\xc0\xaf\"", IpcOutcome::ReplyNotText},          // overlong
      {"\"\xe0\x80\xaf\"", IpcOutcome::ReplyNotText},      // overlong
      {"\"\xed\xa0\x80\"", IpcOutcome::ReplyNotText},      // surrogate
      {"\"\xf4\x90\x80\x80\"", IpcOutcome::ReplyNotText},  // beyond U+10FFFF
      {"", IpcOutcome::ReplyNotJson},
      {"{\"evt\":", IpcOutcome::ReplyNotJson},
      {"{} {}", IpcOutcome::ReplyNotJson},
      {"\"nul\0\""s, IpcOutcome::ReplyNotJson},
  };
  for (const Case& c : cases) {
    // PrintToString escapes unprintable bytes, so a failing case can be told from the message.
    EXPECT_EQ(validate_reply(c.payload), c.outcome) << ::testing::PrintToString(c.payload);
  }
}

TEST(DiscordEndpoints, BaseFolderIsTheFirstNonEmptyVariable) {
  using Environment = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Environment environment;
    const char* folder;
  };
  // A variable set to the empty string is passed over like a missing one, and `/tmp` is used when
  // none is left.
  const Case cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/t1"}, {"TMP", "/t2"}, {"TEMP", "/t3"}},
       "/run/user/1000"},
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t1"}, {"TMP", "/t2"}, {"TEMP", "/t3"}}, "/t1"},
      {{{"TMP", "/t2"}, {"TEMP", "/t3"}}, "/t2"},
      {{{"TEMP", "/t3"}}, "/t3"},
      {{{"TEMP", ""}}, "/tmp"},
      {{}, "/tmp"},
  };
  for (const Case& c : cases) {
    const std::string folder = ipc_base_folder([&](std::string_view name) {
      // The map's `std::less<>` allows a lookup by string_view without building a string.
      auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    });
    EXPECT_EQ(folder, c.folder);
  }
}

TEST(DiscordEndpoints, SocketsAreTriedIndexByIndexPlainThenFlatpakThenSnap) {
  const std::vector<std::string> candidates = ipc_socket_candidates("/run/user/1000");
  // Ten indexes in four places each make 40. The assertion stops the test here on a wrong size,
  // before the iterator arithmetic below.
  ASSERT_EQ(candidates.size(), 40u);
  const std::vector<std::string> first_index(candidates.begin(), candidates.begin() + 5);
  // The fifth entry shows that all four places are tried for index 0 before index 1 begins.
  EXPECT_EQ(first_index, (std::vector<std::string>{
                             "/run/user/1000/discord-ipc-0",
                             "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0",
                             "/run/user/1000/.flatpak/com.discordapp.Discord/xdg-run/discord-ipc-0",
                             "/run/user/1000/snap.discord/discord-ipc-0",
                             "/run/user/1000/discord-ipc-1",
                         }));
  EXPECT_EQ(candidates.back(), "/run/user/1000/snap.discord/discord-ipc-9");
  // A base folder that already ends in a slash must not produce a double one.
  EXPECT_EQ(ipc_socket_candidates("/tmp/").front(), "/tmp/discord-ipc-0");
}

TEST(DiscordEndpoints, PipesAreTheTenIndexesInOrder) {
  const std::vector<std::string> names = ipc_pipe_names();
  // Must be an ASSERT, since `names[3]` below would read out of range in a shorter list.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), R"(\\?\pipe\discord-ipc-0)");
  EXPECT_EQ(names[3], R"(\\?\pipe\discord-ipc-3)");
  EXPECT_EQ(names.back(), R"(\\?\pipe\discord-ipc-9)");
}

}  // namespace
}  // namespace cinderhold::discord
