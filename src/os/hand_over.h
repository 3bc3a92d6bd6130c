// What a second copy of the launcher hands to the running copy: its command line and working
// directory, as one length-prefixed frame of bounded size. The running copy decodes frames that
// anyone of the same user may have sent, so decoding trusts nothing in them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinderhold::os {

struct HandOver {
  std::vector<std::string> arguments;
  std::string working_directory;

  bool operator==(const HandOver&) const = default;
};

// The largest frame, header included.
inline constexpr std::size_t kMaxHandOverFrame = 64 * 1024;
inline constexpr std::size_t kHandOverHeaderSize = 4;

// The frame: a 4-byte little-endian body length, then the body: the argument count, each
// argument and then the working directory, every count and length 4 bytes little-endian.
// Absent when the frame would exceed kMaxHandOverFrame.
std::optional<std::string> encode_hand_over(const HandOver& hand_over);
// The body length announced by a frame's header; absent when the frame would be too large.
std::optional<std::size_t> hand_over_body_size(std::string_view header);
// Absent unless `frame` is exactly one well-formed frame.
std::optional<HandOver> decode_hand_over(std::string_view frame);

}  // namespace cinderhold::os
