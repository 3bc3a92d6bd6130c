// The byte stream to the Discord client (a Unix socket, or a named pipe on Windows) and the few
// operating-system services the IPC client needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cinderhold::discord {

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes every byte, continuing partial writes; false when the stream fails or the peer is gone.
  virtual bool write_all(std::string_view bytes) = 0;
  // Fills `into` completely; false when the stream ends or fails first.
  virtual bool read_exact(std::span<char> into) = 0;
};

// Opens a transport to the Discord client, or answers null when none could be opened.
using Connector = std::function<std::unique_ptr<Transport>()>;

// Opens the first of `candidates` that accepts a connection: socket paths on Unix, pipe names on
// Windows. Candidates that fail are skipped without a trace.
std::unique_ptr<Transport> connect_first(const std::vector<std::string>& candidates);

// The candidates of this machine: the socket paths under the process's environment, or the pipes.
std::vector<std::string> discord_ipc_candidates();

// Opens the Discord client's IPC endpoint on this machine.
std::unique_ptr<Transport> connect_to_discord();

// Fills `into` from the operating system's random generator; false when it cannot.
bool system_random_bytes(std::span<unsigned char> into);

std::uint32_t current_process_id();

}  // namespace cinderhold::discord
