/*
 * Percent-encodes and decodes URL text one byte at a time. Encoding looks each byte up in a
 * 256-entry table built at compile time for the chosen set, then appends either the byte itself or
 * its three-character escape. Decoding uses no set and leaves malformed escapes as they are.
 */
#include "url/percent_encoding.h"

#include <array>
#include <cstdint>

namespace cinderhold::url {
namespace {

using ByteSet = std::array<bool, 256>;

constexpr ByteSet with(ByteSet set, std::string_view bytes) {
  // Where char is signed, bytes from 0x80 up are negative, so the cast keeps the index within 0 to
  // 255.
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet c0_control_set() {
  ByteSet set{};
  for (int b = 0; b < 256; ++b) set[b] = b < 0x20 || b > 0x7e;
  return set;
}

constexpr ByteSet kC0Control = c0_control_set();
constexpr ByteSet kFragment = with(kC0Control, " \"<>`");
constexpr ByteSet kQuery = with(kC0Control, " \"#<>");
constexpr ByteSet kSpecialQuery = with(kQuery, "'");
constexpr ByteSet kPath = with(kQuery, "?`{}");
constexpr ByteSet kUserinfo = with(kPath, "/:;=@[\\]^|");
// Only this set holds "%", so the others leave existing escapes alone: "%20" stays "%20" in a path
// but becomes "%2520" here.
constexpr ByteSet kComponent = with(kUserinfo, "$%&+,");

constexpr const ByteSet& byte_set(PercentEncodeSet set) {
  switch (set) {
    case PercentEncodeSet::C0Control:
      return kC0Control;
    case PercentEncodeSet::Fragment:
      return kFragment;
    case PercentEncodeSet::Query:
      return kQuery;
    case PercentEncodeSet::SpecialQuery:
      return kSpecialQuery;
    case PercentEncodeSet::Path:
      return kPath;
    case PercentEncodeSet::Userinfo:
      return kUserinfo;
    case PercentEncodeSet::Component:
      return kComponent;
  }
  return kC0Control;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set) {
  return byte_set(set)[byte];
}

void percent_encode_byte(std::string& output, unsigned char byte, PercentEncodeSet set) {
  if (!byte_set(set)[byte]) {
    output.push_back(static_cast<char>(byte));
    return;
  }
  output.push_back('%');
  output.push_back(kUpperHex[byte >> 4]);
  output.push_back(kUpperHex[byte & 0x0f]);
}

void utf8_percent_encode(std::string& output, std::string_view input, PercentEncodeSet set) {
  for (char c : input) percent_encode_byte(output, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // An escape cut short by the end of the input, such as "%4", is copied unchanged.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      output.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      // With the loop's own step this passes the whole escape, so decoded output is not scanned
      // again: "%2541" gives "%41", not "A".
      i += 2;
      continue;
    }
    output.push_back(input[i]);
  }
  return output;
}

}  // namespace cinderhold::url
