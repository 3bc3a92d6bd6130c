/*
 * Packs a command line and a working directory into one length-prefixed frame and unpacks it
 * again. Encoding works out the full size first and refuses an oversized frame before writing
 * anything. A receiver passes the header alone to learn how many body bytes to read, then gives
 * header and body together to the decoder. The decoder walks the body with a bounds-checked cursor
 * and gives up at the first length that does not fit.
 */
#include "os/hand_over.h"

#include <cstdint>

namespace cinderhold::os {
namespace {

void put_u32(std::string& out, std::size_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Needs at least four bytes in `bytes`. The cast to unsigned char keeps a byte such as 0xff from
// sign-extending over the higher bits.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  }
  return value;
}

// Reads through a frame body; every read fails once the body runs short.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}

  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    std::uint32_t value = get_u32(rest_);
    rest_.remove_prefix(4);
    return value;
  }
  std::optional<std::string> text() {
    auto size = u32();
    // The length is checked against what is left after its prefix, so no string is allocated for
    // bytes the body does not have.
    if (!size || *size > rest_.size()) return std::nullopt;
    std::string value(rest_.substr(0, *size));
    rest_.remove_prefix(*size);
    return value;
  }
  bool at_end() const { return rest_.empty(); }
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<std::string> encode_hand_over(const HandOver& hand_over) {
  // One argument "ab" with the directory "/" gives 4 + 4 + 4 + 1, then 4 + 2 for the argument: 19
  // bytes, of which the header announces 15.
  std::size_t size = kHandOverHeaderSize + 4 + 4 + hand_over.working_directory.size();
  for (const std::string& argument : hand_over.arguments) size += 4 + argument.size();
  if (size > kMaxHandOverFrame) return std::nullopt;

  std::string frame;
  frame.reserve(size);
  put_u32(frame, size - kHandOverHeaderSize);
  put_u32(frame, hand_over.arguments.size());
  for (const std::string& argument : hand_over.arguments) {
    put_u32(frame, argument.size());
    frame.append(argument);
  }
  put_u32(frame, hand_over.working_directory.size());
  frame.append(hand_over.working_directory);
  return frame;
}

std::optional<std::size_t> hand_over_body_size(std::string_view header) {
  if (header.size() != kHandOverHeaderSize) return std::nullopt;
  std::size_t size = get_u32(header);
  if (size > kMaxHandOverFrame - kHandOverHeaderSize) return std::nullopt;
  return size;
}

std::optional<HandOver> decode_hand_over(std::string_view frame) {
  if (frame.size() < kHandOverHeaderSize) return std::nullopt;
  auto body_size = hand_over_body_size(frame.substr(0, kHandOverHeaderSize));
  if (!body_size || *body_size != frame.size() - kHandOverHeaderSize) return std::nullopt;

  Reader reader(frame.substr(kHandOverHeaderSize));
  auto count = reader.u32();
  // Each argument takes at least its 4-byte length: a larger count cannot be honest.
  if (!count || *count > reader.left() / 4) return std::nullopt;
  HandOver hand_over;
  hand_over.arguments.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto argument = reader.text();
    if (!argument) return std::nullopt;
    hand_over.arguments.push_back(std::move(*argument));
  }
  auto working_directory = reader.text();
  // Bytes left over after the directory make the frame malformed as well.
  if (!working_directory || !reader.at_end()) return std::nullopt;
  hand_over.working_directory = std::move(*working_directory);
  return hand_over;
}

}  // namespace cinderhold::os
