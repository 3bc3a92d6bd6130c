#include "discord/ipc_client.h"

#include <array>
#include <utility>

namespace cinderhold::discord {

IpcOutcome read_frame(Transport& transport, ReceivedFrame& frame) {
  std::array<unsigned char, kFrameHeaderSize> header_bytes{};
  if (!transport.read_exact(
          std::span(reinterpret_cast<char*>(header_bytes.data()), header_bytes.size()))) {
    return IpcOutcome::ReadFailed;
  }
  const FrameHeader header = decode_frame_header(header_bytes);
  if (header.length > kMaxReplyLength) return IpcOutcome::ReadFailed;
  std::string payload(header.length, '\0');
  if (!transport.read_exact(std::span(payload.data(), payload.size()))) {
    return IpcOutcome::ReadFailed;
  }
  frame = {header.opcode, std::move(payload)};
  return IpcOutcome::Success;
}

IpcClient::IpcClient(std::string application_id, Connector connector)
    : application_id_(std::move(application_id)), connector_(std::move(connector)) {}

IpcOutcome IpcClient::connect() {
  std::unique_ptr<Transport> opened = connector_();
  if (!opened) return IpcOutcome::ConnectionFailed;
  transport_ = std::move(opened);

  if (IpcOutcome sent = send(Opcode::Handshake, handshake_payload(application_id_));
      sent != IpcOutcome::Success) {
    return sent;
  }
  ReceivedFrame reply;
  if (IpcOutcome read = read_frame(*transport_, reply); read != IpcOutcome::Success) return read;
  // Neither the opcode nor the content is examined: a reply reporting an error still connects.
  return validate_reply(reply.payload);
}

IpcOutcome IpcClient::set_activity(const Activity& activity) {
  std::array<unsigned char, 16> random{};
  // Without random bytes there is no nonce: nothing is sent, and the caller sees a failure.
  if (!system_random_bytes(random)) return IpcOutcome::WriteFailed;
  return send(Opcode::Frame,
              activity_update_payload(activity, current_process_id(), format_uuid_v4(random)));
}

IpcOutcome IpcClient::close() {
  return send(Opcode::Close, kClosePayload);
}

IpcOutcome IpcClient::send(Opcode opcode, std::string_view payload) {
  if (!transport_) return IpcOutcome::WriteFailed;
  // Header and payload go out in one write: some servers expect a frame in a single read.
  if (!transport_->write_all(encode_frame(opcode, payload))) return IpcOutcome::WriteFailed;
  return IpcOutcome::Success;
}

}  // namespace cinderhold::discord
