// The presence client over Windows named pipes, against a stand-in Discord client that runs as a
// process of its own (discord-pipe-stand-in, beside this program).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.h"
#include "discord/ipc_candidates.h"
#include "discord/ipc_client.h"
#include "discord/publisher.h"
#include "discord/transport.h"
#include "discord/wire.h"

namespace cinderhold::discord {
namespace {

using namespace std::string_literals;

// The buffer has room for the longest path Windows supports. The call returns the length without
// the terminator, and resizing cuts off the unused rest.
std::filesystem::path this_program() {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return buffer;
}

// A frame from the recorded stream; bytes holds header and payload together, for exact comparison.
struct Frame {
  std::uint32_t opcode = 0;
  std::string payload;
  std::string bytes;
};

// The lowest byte comes first, so the loop starts from the highest: 29 00 00 00 in hex gives 41.
// Going through unsigned char keeps bytes of 0x80 and above from being sign-extended.
std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Each step moves past a whole frame, so at never exceeds the stream's size and the subtractions
// cannot wrap around. An incomplete frame at the end is dropped, which a caller notices by the
// frame count.
std::vector<Frame> split_frames(const std::string& stream) {
  std::vector<Frame> frames;
  std::size_t at = 0;
  while (stream.size() - at >= kFrameHeaderSize) {
    const std::uint32_t length = read_le32(stream, at + 4);
    if (stream.size() - at - kFrameHeaderSize < length) break;
    frames.push_back({read_le32(stream, at), stream.substr(at + kFrameHeaderSize, length),
                      stream.substr(at, kFrameHeaderSize + length)});
    at += kFrameHeaderSize + length;
  }
  return frames;
}

// The stand-in, started on `pipe` and waited for until its pipe exists.
class StandIn {
 public:
  StandIn(const std::wstring& pipe, const std::filesystem::path& record) {
    // CreateProcessW may write to the command line, so it is built in a string of our own. The
    // quotes keep paths with spaces in one argument.
    std::wstring command_line =
        L"\"" + (this_program().parent_path() / L"discord-pipe-stand-in.exe").wstring() + L"\" \"" +
        pipe + L"\" \"" + record.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process_)) {
      ADD_FAILURE() << "could not start the stand-in: " << GetLastError();
      return;
    }
    // Only the process handle is needed later, for waiting and for the exit code.
    CloseHandle(process_.hThread);
    // The pipe appears once the stand-in runs; WaitNamedPipeW fails at once while it is absent.
    for (int attempt = 0; attempt < 1200; ++attempt) {
      if (WaitNamedPipeW(pipe.c_str(), 50)) return;
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) break;
      Sleep(50);
    }
    ADD_FAILURE() << "the stand-in's pipe never appeared";
  }
  ~StandIn() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_.hProcess, 1);
    }
    CloseHandle(process_.hProcess);
  }
  // A copy would close the same process handle twice.
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Waits for the stand-in to end (it does when the client hangs up); its exit code.
  DWORD finish() {
    if (process_.hProcess == nullptr) return 99;
    if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return 98;
    DWORD code = 97;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
};

// The process id in the name keeps test programs running at the same time from sharing a record.
std::filesystem::path record_file(const char* name) {
  return std::filesystem::temp_directory_path() /
         (name + std::to_string(GetCurrentProcessId()) + ".bin");
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DiscordPipes, CandidatesAreTheTenDiscordPipes) {
  const auto names = discord_ipc_candidates();
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), R"(\\?\pipe\discord-ipc-0)");
  EXPECT_EQ(names.back(), R"(\\?\pipe\discord-ipc-9)");
}

TEST(DiscordPipes, NoDiscordRunningIsAConnectionFailure) {
  // No server creates this pipe name, so the result does not depend on whether Discord is running.
  IpcClient client(std::string(config::kDiscordApplicationId),
                   [] { return connect_first({R"(\\?\pipe\cinderhold-test-nobody)"}); });
  EXPECT_EQ(client.connect(), IpcOutcome::ConnectionFailed);
}

// The stand-in listens on the fourth pipe: the client passes over the three absent ones first.
TEST(DiscordPipes, HandshakeUpdatesAndCloseArriveAsExactFrames) {
  const auto record = record_file("discord-pipe-record-");
  StandIn stand_in(L"\\\\.\\pipe\\discord-ipc-3", record);
  const Activity activity = presence_activity(1700000000);
  {
    IpcClient client(std::string(config::kDiscordApplicationId), connect_to_discord);
    ASSERT_EQ(client.connect(), IpcOutcome::Success);
    ASSERT_EQ(client.set_activity(activity), IpcOutcome::Success);
    ASSERT_EQ(client.set_activity(activity), IpcOutcome::Success);
    ASSERT_EQ(client.close(), IpcOutcome::Success);
  }
  ASSERT_EQ(stand_in.finish(), 0u);
  const auto frames = split_frames(read_file(record));
  // Removed before the checks, so that a failing one does not leave the file behind.
  std::filesystem::remove(record);

  ASSERT_EQ(frames.size(), 4u);
  // The length 0x29 is 41, the size of the JSON text that follows the 8 header bytes.
  EXPECT_EQ(frames[0].bytes, "\0\0\0\0\x29\0\0\0{\"client_id\":\""s +
                                 std::string(config::kDiscordApplicationId) + "\",\"v\":1}");
  std::string nonces[2];
  for (int k = 0; k < 2; ++k) {
    const Frame& update = frames[1 + k];
    EXPECT_EQ(update.opcode, 1u);
    nonces[k] = nlohmann::json::parse(update.payload).at("nonce");
    // The nonce is taken from the frame itself, so the comparison covers all the rest, including
    // this process's id.
    EXPECT_EQ(update.payload, activity_update_payload(activity, GetCurrentProcessId(), nonces[k]));
  }
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(frames[3].bytes, "\x02\0\0\0\x02\0\0\0{}"s);
}

}  // namespace
}  // namespace cinderhold::discord
