// The local IPC wire format of the Discord client: frames, the three payloads the launcher sends,
// and the checks on the one reply it reads. Everything here is pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderhold::discord {

enum class Opcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2 };

inline constexpr std::size_t kFrameHeaderSize = 8;
// The longest reply payload the client accepts; a longer one is refused before anything is
// allocated.
inline constexpr std::uint32_t kMaxReplyLength = 64 * 1024;
inline constexpr std::string_view kClosePayload = "{}";

// What an IPC operation answers: success or the kind of failure.
enum class IpcOutcome {
  Success,
  ConnectionFailed,
  WriteFailed,
  ReadFailed,
  ReplyNotText,
  ReplyNotJson
};

// "success", "connection failed", "write failed", ...
std::string_view describe(IpcOutcome outcome);

struct FrameHeader {
  std::uint32_t opcode = 0;
  std::uint32_t length = 0;
};

// The 8-byte little-endian header followed by the payload, ready for a single write.
std::string encode_frame(Opcode opcode, std::string_view payload);
FrameHeader decode_frame_header(const std::array<unsigned char, kFrameHeaderSize>& bytes);

// The activity shown on the user's profile. Every member is optional; absent members are left out
// of the JSON entirely.
struct ActivityTimestamps {
  std::optional<std::uint64_t> start;  // seconds since 1970-01-01 UTC
  std::optional<std::uint64_t> end;
};

struct ActivityAssets {
  std::optional<std::string> large_image;
  std::optional<std::string> large_text;
  std::optional<std::string> large_url;
  std::optional<std::string> small_image;
  std::optional<std::string> small_text;
  std::optional<std::string> small_url;
};

struct ActivitySecrets {
  std::optional<std::string> join;
  std::optional<std::string> spectate;
  std::optional<std::string> match;
};

struct ActivityButton {
  std::string label;
  std::string url;
};

struct Activity {
  std::optional<std::string> name;
  std::optional<std::string> state;
  std::optional<std::string> state_url;
  std::optional<std::string> details;
  std::optional<std::string> details_url;
  std::optional<ActivityTimestamps> timestamps;
  std::optional<ActivityAssets> assets;
  std::optional<ActivitySecrets> secrets;
  std::vector<ActivityButton> buttons;  // left out when empty
  std::optional<int> type;
  std::optional<int> status_display_type;
};

// Compact JSON, keys in ascending byte order at every depth.
std::string handshake_payload(std::string_view application_id);
std::string activity_update_payload(const Activity& activity, std::uint32_t process_id,
                                    std::string_view nonce);

// A version-4 UUID in its 36-character lower-case form, made from 16 random bytes.
std::string format_uuid_v4(std::array<unsigned char, 16> random_bytes);

bool is_valid_utf8(std::string_view text);

// Success when the reply payload is UTF-8 text that parses as JSON; its content is not examined.
IpcOutcome validate_reply(std::string_view payload);

}  // namespace cinderhold::discord
