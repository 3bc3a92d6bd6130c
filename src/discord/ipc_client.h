// The launcher's side of a Discord IPC conversation: connect with a handshake, send activity
// updates, send the close frame. A client belongs to one thread; nothing inside it retries.
#pragma once

#include <memory>
#include <string>

#include "discord/transport.h"
#include "discord/wire.h"

namespace cinderhold::discord {

struct ReceivedFrame {
  std::uint32_t opcode = 0;
  std::string payload;
};

// Reads one frame; a payload longer than kMaxReplyLength is refused (read failed) before
// anything is allocated for it.
IpcOutcome read_frame(Transport& transport, ReceivedFrame& frame);

class IpcClient {
 public:
  // Does no input or output; `connector` opens the transport on connect().
  IpcClient(std::string application_id, Connector connector);

  // Opens a transport, sends the handshake and reads and checks the one reply. A transport held
  // before is replaced only once a new one is open.
  IpcOutcome connect();
  // Sends one activity update with this process's id and a fresh nonce; reads nothing back.
  IpcOutcome set_activity(const Activity& activity);
  // Sends the close frame.
  IpcOutcome close();

 private:
  IpcOutcome send(Opcode opcode, std::string_view payload);

  std::string application_id_;
  Connector connector_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace cinderhold::discord
