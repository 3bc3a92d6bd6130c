// Percent-encoding and -decoding of URL components.
#pragma once

#include <string>
#include <string_view>

namespace cinderhold::url {

enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

// Whether `byte` is in the set. Bytes from 0x80 up, which only occur inside the UTF-8 form of a
// non-ASCII code point, are in every set.
bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);

// Appends `input` (UTF-8) to `output`, writing each byte in the set as "%XX".
void utf8_percent_encode(std::string& output, std::string_view input, PercentEncodeSet set);
// One byte of a code point's UTF-8 form at a time, as the parser meets them.
void percent_encode_byte(std::string& output, unsigned char byte, PercentEncodeSet set);

// Replaces each "%" followed by two hex digits by the byte they name.
std::string percent_decode(std::string_view input);

}  // namespace cinderhold::url
