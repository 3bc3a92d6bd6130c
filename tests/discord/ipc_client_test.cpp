#include "discord/ipc_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "config/config.h"
#include "discord/ipc_candidates.h"
#include "discord/publisher.h"
#include "stand_in_discord.h"

namespace cinderhold::discord {
namespace {

using namespace std::string_literals;
using testing::StandInDiscord;
using testing::StandInReply;

class DiscordClient : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return folder_.path() + "/" + relative; }
  // The folder path is copied into the function, so the returned client does not refer back to the
  // fixture. Candidates are computed anew on each connect.
  IpcClient client() const {
    return IpcClient(std::string(config::kDiscordApplicationId), [base = folder_.path()] {
      return connect_first(ipc_socket_candidates(base));
    });
  }

  testing::TempFolder folder_;
};

// The nonce differs between updates; with it removed, two updates of one activity can be compared
// as text.
std::string without_nonce(const std::string& payload) {
  nlohmann::json update = nlohmann::json::parse(payload);
  update.erase("nonce");
  return update.dump();
}

TEST_F(DiscordClient, SendsHandshakeUpdatesAndCloseAsExactFrames) {
  StandInDiscord discord(at("discord-ipc-0"));
  IpcClient ipc = client();
  const Activity activity = presence_activity(1700000000);
  ASSERT_EQ(ipc.connect(), IpcOutcome::Success);
  ASSERT_EQ(ipc.set_activity(activity), IpcOutcome::Success);
  ASSERT_EQ(ipc.set_activity(activity), IpcOutcome::Success);
  ASSERT_EQ(ipc.close(), IpcOutcome::Success);

  // Four frames are expected from the first connection: handshake, two updates and close.
  const auto frames = discord.frames(0, 4);
  ASSERT_EQ(frames.size(), 4u);
  // The header is two little-endian 32-bit numbers, opcode then payload length. 0x29 is 41: 22
  // characters of JSON around an application id of 19. The s suffix keeps the zero bytes in the
  // string.
  EXPECT_EQ(frames[0].bytes, "\0\0\0\0\x29\0\0\0{\"client_id\":\""s +
                                 std::string(config::kDiscordApplicationId) + "\",\"v\":1}");
  // The fixed 4 is the UUID version, and the digit from 8 to b carries the variant bits.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string nonces[2];
  for (int k = 0; k < 2; ++k) {
    const auto& update = frames[1 + k];
    EXPECT_EQ(update.opcode, 1u);
    nonces[k] = nlohmann::json::parse(update.payload).at("nonce");
    EXPECT_TRUE(std::regex_match(nonces[k], uuid_v4)) << nonces[k];
    // The expected payload is built with the nonce just received, so everything else, including
    // this process's id, must match byte for byte.
    EXPECT_EQ(update.payload,
              activity_update_payload(activity, static_cast<std::uint32_t>(::getpid()), nonces[k]));
  }
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(without_nonce(frames[1].payload), without_nonce(frames[2].payload));
  EXPECT_EQ(frames[3].bytes, "\x02\0\0\0\x02\0\0\0{}"s);
}

// Builds a frame whose stated length need not match its payload. The opcode bytes come from a real
// encoded frame, and the length follows with the lowest byte first: 100 becomes 64 00 00 00 in
// hex.
std::string frame_of_length(std::uint32_t opcode, std::uint32_t length, std::string payload) {
  std::string header = encode_frame(static_cast<Opcode>(opcode), "").substr(0, 4);
  for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<char>(length >> shift));
  return header + payload;
}

// A JSON string whose text is exactly `length` bytes.
std::string json_text_of_length(std::size_t length) {
  // The length must be at least 2, since the first and last bytes become the quotes.
  std::string text(length, 'a');
  text.front() = '"';
  text.back() = '"';
  return text;
}

TEST_F(DiscordClient, ChecksTheHandshakeReply) {
  struct Case {
    const char* name;
    StandInReply reply;
    IpcOutcome outcome;
  };
  // An error reply still counts as a successful connect, because only its form is checked: a
  // complete frame, within the length bound, holding UTF-8 and JSON. Text that is not UTF-8 is
  // reported apart from text that does not parse, and an empty payload is not JSON. A reply of
  // exactly kMaxReplyLength bytes passes, while one byte more is a read failure.
  const Case cases[] = {
      {"error reply",
       {encode_frame(Opcode::Close, R"({"code":4000,"message":"Invalid Client ID"})"), true},
       IpcOutcome::Success},
      {"not UTF-8",
       {encode_frame(Opcode::Frame, "{\"evt\":\"\xff\"}"), false},
       IpcOutcome::ReplyNotText},
      {"not JSON", {encode_frame(Opcode::Frame, "{\"evt\":"), false}, IpcOutcome::ReplyNotJson},
      {"empty", {encode_frame(Opcode::Frame, ""), false}, IpcOutcome::ReplyNotJson},
      {"at the bound",
       {encode_frame(Opcode::Frame, json_text_of_length(kMaxReplyLength)), false},
       IpcOutcome::Success},
      {"over the bound",
       {encode_frame(Opcode::Frame, json_text_of_length(kMaxReplyLength + 1)), false},
       IpcOutcome::ReadFailed},
      {"huge length", {frame_of_length(1, 0xffffffff, "{}"), false}, IpcOutcome::ReadFailed},
      {"payload cut short",
       {frame_of_length(1, 100, R"({"evt":"R)"), true},
       IpcOutcome::ReadFailed},
      {"header cut short", {"\x01\0\0\0\x02"s, true}, IpcOutcome::ReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and client live for one round only, so each case gets a new connection under the same
    // socket name.
    StandInDiscord discord(at("discord-ipc-0"), c.reply);
    IpcClient ipc = client();
    EXPECT_EQ(ipc.connect(), c.outcome);
  }
}

TEST_F(DiscordClient, UpdateFailsOnceDiscordHasHungUp) {
  StandInDiscord discord(
      at("discord-ipc-0"),
      {encode_frame(Opcode::Close, R"({"code":4000,"message":"Invalid Client ID"})"), true});
  IpcClient ipc = client();
  ASSERT_EQ(ipc.connect(), IpcOutcome::Success);
  // Waiting for the hang-up matters: a write made before it could still succeed into the socket's
  // buffer.
  ASSERT_TRUE(discord.wait_closed(0));
  EXPECT_EQ(ipc.set_activity(presence_activity(1)), IpcOutcome::WriteFailed);
  EXPECT_EQ(ipc.close(), IpcOutcome::WriteFailed);
}

TEST_F(DiscordClient, NothingToWriteToBeforeConnecting) {
  IpcClient ipc = client();
  EXPECT_EQ(ipc.set_activity(presence_activity(1)), IpcOutcome::WriteFailed);
  EXPECT_EQ(ipc.close(), IpcOutcome::WriteFailed);
  // Connecting comes last because the first two checks need a client that has never tried.
  EXPECT_EQ(ipc.connect(), IpcOutcome::ConnectionFailed);
}

// Leaves a socket file that nobody listens on, as a crashed client does.
void leave_stale_socket(const std::string& path) {
  // Binding creates the file, and closing the descriptor does not remove it, so later connects to
  // this path are refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The numbered sockets are tried in order across folders: the one numbered 0 in snap.discord wins
// over number 1 at the top. A stale file is passed over and does not end the search.
TEST_F(DiscordClient, ConnectsToTheFirstListeningCandidate) {
  struct Case {
    std::vector<std::string> listening;  // the first is the one expected to win
    std::vector<std::string> stale;
  };
  const Case cases[] = {
      {{"discord-ipc-3"}, {}},
      {{"discord-ipc-0", "discord-ipc-1"}, {}},
      {{"app/com.discordapp.Discord/discord-ipc-0"}, {}},
      {{".flatpak/com.discordapp.Discord/xdg-run/discord-ipc-2"}, {}},
      {{"snap.discord/discord-ipc-0", "discord-ipc-1"}, {}},
      {{"discord-ipc-2"}, {"discord-ipc-0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listening.front());
    // A folder for each case keeps the sockets of earlier cases out of the search.
    testing::TempFolder folder;
    for (const std::string& stale : c.stale) leave_stale_socket(folder.path() + "/" + stale);
    std::vector<std::unique_ptr<StandInDiscord>> servers;
    for (const std::string& path : c.listening) {
      servers.push_back(std::make_unique<StandInDiscord>(folder.path() + "/" + path));
    }
    IpcClient ipc(std::string(config::kDiscordApplicationId),
                  [&] { return connect_first(ipc_socket_candidates(folder.path())); });
    ASSERT_EQ(ipc.connect(), IpcOutcome::Success);
    EXPECT_EQ(servers.front()->connection_count(), 1u);
    // The losing servers must not even see a connection that is opened and dropped.
    for (std::size_t k = 1; k < servers.size(); ++k) EXPECT_EQ(servers[k]->connection_count(), 0u);
  }
}

TEST_F(DiscordClient, SkipsCandidatesTooLongForASocketAddress) {
  StandInDiscord discord(at("discord-ipc-0"));
  // Names the listening socket, through a path longer than a socket address holds.
  std::string too_long = folder_.path() + "/";
  // Adds 120 characters, more than the 108 bytes Linux gives sun_path, without changing which file
  // is named.
  for (int k = 0; k < 60; ++k) too_long += "./";
  too_long += "discord-ipc-0";
  EXPECT_EQ(connect_first({too_long}), nullptr);
  EXPECT_NE(connect_first({too_long, at("discord-ipc-0")}), nullptr);
}

TEST_F(DiscordClient, ReconnectingReplacesTheOldConnection) {
  StandInDiscord discord(at("discord-ipc-0"));
  IpcClient ipc = client();
  ASSERT_EQ(ipc.connect(), IpcOutcome::Success);
  ASSERT_EQ(ipc.connect(), IpcOutcome::Success);
  // The first connection must be closed by the second connect, not left open beside it.
  EXPECT_TRUE(discord.wait_closed(0));
  EXPECT_EQ(discord.connection_count(), 2u);
}

}  // namespace
}  // namespace cinderhold::discord
