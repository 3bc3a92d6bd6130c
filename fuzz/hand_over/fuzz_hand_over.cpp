// The hand-over frame that a second copy of the launcher sends to the running copy, read as any
// local process of the same user could write it. Two ways in per input:
// - the input as a received stream: the header names the body size, the frame is decoded, and a
//   decoded frame must encode back to exactly the same bytes;
// - the input as the material of a hand-over: it is encoded and must decode to the same value,
//   or be refused for size exactly when the frame would exceed the limit.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "os/hand_over.h"

namespace {

using cinderhold::os::decode_hand_over;
using cinderhold::os::encode_hand_over;
using cinderhold::os::hand_over_body_size;
using cinderhold::os::HandOver;
using cinderhold::os::kHandOverHeaderSize;
using cinderhold::os::kMaxHandOverFrame;

[[noreturn]] void fail(const char* what, std::size_t input_size) {
  std::fprintf(stderr, "hand-over: %s (input of %zu bytes)\n", what, input_size);
  std::abort();
}

void check_received(std::string_view input) {
  if (input.size() < kHandOverHeaderSize) {
    if (decode_hand_over(input)) fail("decoded a frame shorter than its header", input.size());
    return;
  }
  const auto body_size = hand_over_body_size(input.substr(0, kHandOverHeaderSize));
  if (body_size && *body_size + kHandOverHeaderSize > kMaxHandOverFrame) {
    fail("accepted a body size beyond the limit", input.size());
  }
  // What the receiving copy decodes: the header and the body it announced, when all arrived.
  const std::string_view frame = body_size && input.size() - kHandOverHeaderSize >= *body_size
                                     ? input.substr(0, kHandOverHeaderSize + *body_size)
                                     : input;
  for (std::string_view candidate : {frame, input}) {
    const auto decoded = decode_hand_over(candidate);
    if (!decoded) continue;
    if (candidate.size() > kMaxHandOverFrame) fail("decoded an oversized frame", input.size());
    const auto encoded = encode_hand_over(*decoded);
    if (!encoded || *encoded != candidate) fail("decoded frame does not encode back", input.size());
  }
}

void check_encoded(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // Repeating the working directory reaches frames beyond the limit with small inputs.
  const std::size_t repeats = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
  HandOver hand_over;
  const std::string directory = provider.ConsumeRandomLengthString(4096);
  for (std::size_t i = 0; i < repeats; ++i) hand_over.working_directory += directory;
  while (provider.remaining_bytes() > 0) {
    hand_over.arguments.push_back(provider.ConsumeRandomLengthString(4096));
  }

  std::size_t frame_size = kHandOverHeaderSize + 4 + 4 + hand_over.working_directory.size();
  for (const std::string& argument : hand_over.arguments) frame_size += 4 + argument.size();

  const auto encoded = encode_hand_over(hand_over);
  if (!encoded) {
    if (frame_size <= kMaxHandOverFrame) fail("refused a frame within the limit", size);
    return;
  }
  if (encoded->size() != frame_size) fail("frame size differs from its parts", size);
  if (decode_hand_over(*encoded) != hand_over) fail("encoded frame does not decode back", size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_received(std::string_view(reinterpret_cast<const char*>(data), size));
  check_encoded(data, size);
  return 0;
}
