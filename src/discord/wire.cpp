/*
 * Turns activities into JSON text, wraps text in frames and judges the reply. The payload
 * functions build a JSON tree and flatten it with compact(); encode_frame then puts the opcode and
 * the length in front, and decode_frame_header reads those same eight bytes back. The reply check
 * tests the encoding before the syntax, so its outcome tells which of the two failed. No state is
 * kept between calls.
 */
#include "discord/wire.h"

#include <nlohmann/json.hpp>

namespace cinderhold::discord {
namespace {

using Json = nlohmann::json;  // its objects keep their keys sorted by byte value

// Shifting makes the byte order independent of the host: 300, which is 0x12c, is appended as 2c 01
// 00 00.
void append_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Each byte is widened before its shift; otherwise it would be promoted to a signed int, and a top
// byte of 0x80 or more would reach the sign bit.
std::uint32_t read_le32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

template <typename Value>
void put(Json& object, const char* key, const std::optional<Value>& value) {
  // An absent value adds no key, not even a null, while a present but empty string is still
  // written.
  if (value) object[key] = *value;
}

Json activity_json(const Activity& activity) {
  Json out = Json::object();
  put(out, "name", activity.name);
  put(out, "state", activity.state);
  put(out, "state_url", activity.state_url);
  put(out, "details", activity.details);
  put(out, "details_url", activity.details_url);
  // A group that is present but has no members set still appears, as an empty object.
  if (activity.timestamps) {
    Json& timestamps = out["timestamps"] = Json::object();
    put(timestamps, "start", activity.timestamps->start);
    put(timestamps, "end", activity.timestamps->end);
  }
  if (activity.assets) {
    Json& assets = out["assets"] = Json::object();
    put(assets, "large_image", activity.assets->large_image);
    put(assets, "large_text", activity.assets->large_text);
    put(assets, "large_url", activity.assets->large_url);
    put(assets, "small_image", activity.assets->small_image);
    put(assets, "small_text", activity.assets->small_text);
    put(assets, "small_url", activity.assets->small_url);
  }
  if (activity.secrets) {
    Json& secrets = out["secrets"] = Json::object();
    put(secrets, "join", activity.secrets->join);
    put(secrets, "spectate", activity.secrets->spectate);
    put(secrets, "match", activity.secrets->match);
  }
  if (!activity.buttons.empty()) {
    Json& buttons = out["buttons"] = Json::array();
    for (const ActivityButton& button : activity.buttons) {
      // The JSON library takes a list of pairs that each begin with a string as an object, so this
      // appends an object with two keys and not nested arrays.
      buttons.push_back({{"label", button.label}, {"url", button.url}});
    }
  }
  put(out, "type", activity.type);
  put(out, "status_display_type", activity.status_display_type);
  return out;
}

// Compact text; a string that is not UTF-8 has its bad bytes replaced rather than throwing.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view describe(IpcOutcome outcome) {
  switch (outcome) {
    case IpcOutcome::Success:
      return "success";
    case IpcOutcome::ConnectionFailed:
      return "connection failed";
    case IpcOutcome::WriteFailed:
      return "write failed";
    case IpcOutcome::ReadFailed:
      return "read failed";
    case IpcOutcome::ReplyNotText:
      return "reply not text";
    case IpcOutcome::ReplyNotJson:
      return "reply not JSON";
  }
  return "unknown";
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  append_le32(frame, static_cast<std::uint32_t>(opcode));
  // The length counts the payload alone: "{}" gives a length of 2 in a frame of 10 bytes.
  append_le32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

FrameHeader decode_frame_header(const std::array<unsigned char, kFrameHeaderSize>& bytes) {
  return {read_le32(bytes.data()), read_le32(bytes.data() + 4)};
}

std::string handshake_payload(std::string_view application_id) {
  return compact({{"client_id", application_id}, {"v", 1}});
}

std::string activity_update_payload(const Activity& activity, std::uint32_t process_id,
                                    std::string_view nonce) {
  Json update = Json::object();
  // The order of these assignments does not show in the text: sorted keys put "args" first, then
  // "cmd", then "nonce".
  update["cmd"] = "SET_ACTIVITY";
  update["args"] = {{"activity", activity_json(activity)}, {"pid", process_id}};
  update["nonce"] = nonce;
  return compact(update);
}

std::string format_uuid_v4(std::array<unsigned char, 16> random_bytes) {
  // The high half of byte 6 becomes the version digit 4, so 0xab turns into 0x4b.
  random_bytes[6] = static_cast<unsigned char>((random_bytes[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become the variant 10, so its first digit is 8, 9, a or b: 0xff
  // turns into 0xbf.
  random_bytes[8] = static_cast<unsigned char>((random_bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < random_bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[random_bytes[i] >> 4]);
    text.push_back(kDigits[random_bytes[i] & 0x0f]);
  }
  return text;
}

// Decodes one code point per turn. The lead byte sets the sequence length, its own payload bits
// and the smallest value that needs that length; each continuation byte then adds six bits. For c3
// a9 that is 3 shifted left by 6, plus 0x29, which makes 0xe9.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2, code_point = lead & 0x1f, smallest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, code_point = lead & 0x0f, smallest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
      // A continuation byte without a lead, or a byte from 0xf8 up, cannot start a sequence.
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below would read
    // past it.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3f);
    }
    // Refuses overlong forms and values beyond Unicode: c0 af decodes to 0x2f, below the 0x80 that
    // two bytes require, and f4 90 80 80 decodes to 0x110000.
    if (code_point < smallest || code_point > 0x10ffff) return false;
    // Surrogates belong to UTF-16 alone; ed a0 80 would decode to 0xd800.
    if (code_point >= 0xd800 && code_point <= 0xdfff) return false;
    i += length;
  }
  return true;
}

IpcOutcome validate_reply(std::string_view payload) {
  // An empty payload passes this test and is then refused as JSON, since empty text holds no
  // value.
  if (!is_valid_utf8(payload)) return IpcOutcome::ReplyNotText;
  // The reader takes a NUL byte for the end of the input, and JSON text never holds one.
  if (payload.find('\0') != std::string_view::npos || !Json::accept(payload)) {
    return IpcOutcome::ReplyNotJson;
  }
  return IpcOutcome::Success;
}

}  // namespace cinderhold::discord
