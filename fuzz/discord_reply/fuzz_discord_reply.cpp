// Plays the Discord client's side of a connect: the input is every byte the peer sends back after
// the handshake. Besides crashes and hangs it checks that the client sends exactly the handshake
// frame, never asks the stream for more than the reply bound (so a peer cannot make it allocate
// what it announces), and answers the outcome that the reply's bytes call for. The UTF-8 check is
// compared with the JSON library's own UTF-8 validation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "discord/ipc_client.h"
#include "discord/transport.h"
#include "discord/wire.h"

namespace {

using namespace cinderhold::discord;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "discord reply: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

// The peer's stream as a byte buffer; records what the client writes.
class ScriptedPeer final : public Transport {
 public:
  ScriptedPeer(std::string_view replies, std::string& written)
      : replies_(replies), written_(written) {}

  bool write_all(std::string_view bytes) override {
    written_.append(bytes);
    return true;
  }

  bool read_exact(std::span<char> into) override {
    if (into.size() > kMaxReplyLength) {
      fail("read larger than the reply bound", replies_);
    }
    if (into.size() > replies_.size()) {
      replies_ = {};
      return false;
    }
    std::copy_n(replies_.data(), into.size(), into.data());
    replies_.remove_prefix(into.size());
    return true;
  }

 private:
  std::string_view replies_;
  std::string& written_;
};

std::uint32_t le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  }
  return value;
}

// The outcome that the reply bytes call for, worked out independently of the client.
IpcOutcome expected_outcome(std::string_view input) {
  if (input.size() < kFrameHeaderSize) return IpcOutcome::ReadFailed;
  const std::uint32_t length = le32(input.substr(4, 4));
  if (length > kMaxReplyLength || input.size() - kFrameHeaderSize < length) {
    return IpcOutcome::ReadFailed;
  }
  const std::string_view payload = input.substr(kFrameHeaderSize, length);
  bool text = true;
  try {
    (void)nlohmann::json(std::string(payload)).dump();
  } catch (const nlohmann::json::type_error&) {
    text = false;
  }
  if (text != is_valid_utf8(payload)) fail("UTF-8 check disagrees with the JSON library", input);
  if (!text) return IpcOutcome::ReplyNotText;
  // The JSON library stops reading at a NUL byte, which JSON text never holds.
  const bool json = payload.find('\0') == std::string_view::npos && nlohmann::json::accept(payload);
  return json ? IpcOutcome::Success : IpcOutcome::ReplyNotJson;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string application_id(cinderhold::config::kDiscordApplicationId);

  std::string written;
  IpcClient client(application_id, [&] { return std::make_unique<ScriptedPeer>(input, written); });
  const IpcOutcome outcome = client.connect();

  if (written != encode_frame(Opcode::Handshake, handshake_payload(application_id))) {
    fail("the client sent something other than the handshake", input);
  }
  if (outcome != expected_outcome(input)) fail("unexpected outcome", input);
  if (describe(outcome).empty()) fail("outcome without a description", input);

  // The frame reader over the same bytes: the opcode is passed through, never interpreted.
  std::string ignored;
  ScriptedPeer peer(input, ignored);
  ReceivedFrame frame;
  if (read_frame(peer, frame) == IpcOutcome::Success) {
    if (frame.opcode != le32(input.substr(0, 4))) fail("opcode changed", input);
    if (frame.payload.size() != le32(input.substr(4, 4))) fail("payload length changed", input);
    if (input.substr(kFrameHeaderSize, frame.payload.size()) != frame.payload) {
      fail("payload changed", input);
    }
  }
  return 0;
}
