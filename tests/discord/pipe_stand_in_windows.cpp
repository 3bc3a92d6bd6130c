// discord-pipe-stand-in PIPE RECORD: a stand-in for the Discord client on Windows, run as a
// process of its own. Serves one connection on the named pipe PIPE: answers the first frame with a
// READY dispatch, then reads until the client hangs up and writes every byte it received to the
// file RECORD. Exits 0 when all of that worked.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "discord/wire.h"

namespace {

constexpr std::size_t kHeaderSize = 8;

std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool has_whole_frame(const std::string& received) {
  return received.size() >= kHeaderSize && received.size() - kHeaderSize >= read_le32(received, 4);
}

int fail(const char* step) {
  std::fprintf(stderr, "discord-pipe-stand-in: %s failed (%lu)\n", step, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: discord-pipe-stand-in PIPE RECORD\n");
    return 2;
  }
  HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return fail("CreateNamedPipeW");
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
    return fail("ConnectNamedPipe");
  }

  std::string received;
  bool replied = false;
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) || count == 0) {
      if (GetLastError() != ERROR_BROKEN_PIPE) return fail("ReadFile");
      break;
    }
    received.append(buffer, count);
    if (!replied && has_whole_frame(received)) {
      replied = true;
      const std::string ready = cinderhold::discord::encode_frame(
          cinderhold::discord::Opcode::Frame,
          R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
      DWORD written = 0;
      if (!WriteFile(pipe, ready.data(), static_cast<DWORD>(ready.size()), &written, nullptr) ||
          written != ready.size()) {
        return fail("WriteFile");
      }
    }
  }
  CloseHandle(pipe);

  std::ofstream record(argv[2], std::ios::binary);
  record.write(received.data(), static_cast<std::streamsize>(received.size()));
  return record.good() ? 0 : fail("writing the record");
}
