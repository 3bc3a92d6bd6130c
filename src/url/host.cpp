#include "url/host.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "url/percent_encoding.h"

#ifdef _WIN32
#include "url/icu_windows.h"
#else
#include <unicode/uidna.h>
#endif

namespace cinderhold::url {
namespace {

#ifdef _WIN32
using namespace icu;
#endif

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// The IDNA processor is immutable once opened and safe to share between threads.
struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* url_idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaCloser> opened(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return idna.get();
}

// Errors that UTS 46 reports only when CheckHyphens or VerifyDnsLength is set; the URL parser
// sets neither when it is not strict.
constexpr std::uint32_t kLenientIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct Uts46Result {
  std::string ascii;
  std::uint32_t errors = 0;
};

// One UTS 46 ToASCII run of ICU over `name`; absent when ICU itself fails.
std::optional<Uts46Result> run_uts46(std::string_view name) {
  const UIDNA* idna = url_idna();
  if (idna == nullptr) return std::nullopt;
  Uts46Result result;
  result.ascii.resize(name.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(
        idna, name.data(), static_cast<int32_t>(name.size()), result.ascii.data(),
        static_cast<int32_t>(result.ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.ascii.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    result.ascii.resize(static_cast<std::size_t>(length));
    result.errors = info.errors;
    return result;
  }
  return std::nullopt;
}

// ICU's time grows with the length of a name times its number of labels, so long names are
// converted a few labels at a time, which gives the same result: mapping and normalisation never
// reach across a dot. Only the bidi rule spans labels (once any label is right-to-left, every
// label must satisfy it); two probe labels check it across the parts: "1a" breaks the rule without
// being right-to-left, and the Hebrew letter alef is right-to-left and keeps the rule.
constexpr std::size_t kUts46PartLength = 1024;

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const std::uint32_t ignored = be_strict ? 0 : kLenientIdnaErrors;
  if (domain.size() <= kUts46PartLength) {
    auto result = run_uts46(domain);
    if (!result || (result->errors & ~ignored) != 0) return std::nullopt;
    return std::move(result->ascii);
  }
  std::string ascii;
  std::vector<std::string_view> parts;
  bool right_to_left = false;
  std::string probe;
  for (std::size_t start = 0; start <= domain.size();) {
    // A part ends at the first dot after kUts46PartLength bytes, or at the end.
    std::size_t end = domain.find('.', std::min(domain.size(), start + kUts46PartLength));
    if (end == std::string_view::npos) end = domain.size();
    std::string_view part = domain.substr(start, end - start);
    auto result = run_uts46(part);
    if (!result || (result->errors & ~ignored) != 0) return std::nullopt;
    if (!right_to_left) {
      probe.assign(part).append(".1a");
      auto probed = run_uts46(probe);
      if (!probed) return std::nullopt;
      right_to_left = (probed->errors & UIDNA_ERROR_BIDI) != 0;
    }
    if (!parts.empty()) ascii.push_back('.');
    ascii += result->ascii;
    parts.push_back(part);
    start = end + 1;
  }
  if (!right_to_left) return ascii;
  for (std::string_view part : parts) {
    probe.assign(part).append(".\xD7\x90");
    auto probed = run_uts46(probe);
    if (!probed || (probed->errors & UIDNA_ERROR_BIDI) != 0) return std::nullopt;
  }
  return ascii;
}

// The value of one part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values
// above 2^32 saturate; they fail later in the IPv4 parser.
std::optional<std::uint64_t> ipv4_number_parser(std::string_view input) {
  // 1. The empty part is no number.
  if (input.empty()) return std::nullopt;
  // 2-4. The prefix picks the radix.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // 5. A bare prefix is zero.
  if (input.empty()) return 0;
  // 6-7. Every remaining code point must be a digit of the radix.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_digit_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

}  // namespace

std::optional<std::string> host_parser(std::string_view input, bool is_opaque) {
  // 1. A bracketed host is an IPv6 address.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = ipv6_parser(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    std::string host = "[";
    host += ipv6_serializer(*address);
    host += ']';
    return host;
  }
  // 2. Hosts of non-special schemes stay opaque.
  if (is_opaque) return opaque_host_parser(input);
  // 3-6. Domains go through IDNA after percent-decoding.
  auto ascii_domain = domain_to_ascii(percent_decode(input), false);
  if (!ascii_domain) return std::nullopt;
  // 7. Some code points never appear in a domain.
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // 8. A domain whose last label is numeric is an IPv4 address or nothing.
  if (ends_in_a_number_checker(*ascii_domain)) {
    auto address = ipv4_parser(*ascii_domain);
    if (!address) return std::nullopt;
    return ipv4_serializer(*address);
  }
  // 9. Otherwise the domain itself.
  return ascii_domain;
}

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // An ASCII domain without ACE labels needs only lower-casing: IDNA would change nothing else.
  bool plain_ascii = !be_strict;
  for (std::size_t start = 0; plain_ascii && start <= domain.size();) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    std::string_view label = domain.substr(start, dot - start);
    if (starts_with_ace_prefix(label)) plain_ascii = false;
    for (char c : label) {
      if (static_cast<unsigned char>(c) >= 0x80) plain_ascii = false;
    }
    start = dot + 1;
  }
  std::optional<std::string> result;
  if (plain_ascii) {
    result.emplace(domain);
    for (char& c : *result) c = ascii_lower(c);
  } else {
    result = uts46_to_ascii(domain, be_strict);
  }
  // The empty domain is no domain.
  if (!result || result->empty()) return std::nullopt;
  return result;
}

bool ends_in_a_number_checker(std::string_view input) {
  // 1-2. Split on dots, ignoring one trailing empty label.
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  // 3. The last label decides.
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // 4. All decimal digits.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // 5. Or any other IPv4 number, such as "0x1f".
  return ipv4_number_parser(last).has_value();
}

std::optional<std::uint32_t> ipv4_parser(std::string_view input) {
  // 1-2. Split on dots; one trailing empty part is ignored.
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  // 3-5. At most four parts, each a number.
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) dot = input.size();
    if (count == 4) return std::nullopt;
    auto number = ipv4_number_parser(input.substr(start, dot - start));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == input.size()) break;
    start = dot + 1;
  }
  // 6-7. Only the last part may exceed 255.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 8. The last part fills the bytes that the others left.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  // 9-11. Combine.
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::optional<Ipv6Address> ipv6_parser(std::string_view input) {
  // 1. Eight zero pieces, no compression yet.
  Ipv6Address address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  auto c = [&](std::size_t at) -> int {
    return at < input.size() ? static_cast<unsigned char>(input[at]) : -1;
  };
  // 2. A leading "::".
  if (c(pointer) == ':') {
    if (c(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  // 3. Piece by piece.
  while (c(pointer) != -1) {
    // 3.1. No room left.
    if (piece_index == 8) return std::nullopt;
    // 3.2. A second "::" is an error.
    if (c(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    // 3.3-3.4. Up to four hex digits.
    int value = 0;
    int length = 0;
    while (length < 4 && c(pointer) != -1 && hex_digit_value(static_cast<char>(c(pointer))) >= 0) {
      value = value * 0x10 + hex_digit_value(static_cast<char>(c(pointer)));
      ++pointer;
      ++length;
    }
    // 3.5. An embedded IPv4 address fills the last two pieces.
    if (c(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (c(pointer) == -1 || !is_ascii_digit(static_cast<char>(c(pointer)))) return std::nullopt;
        while (c(pointer) != -1 && is_ascii_digit(static_cast<char>(c(pointer)))) {
          int number = c(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // 3.6-3.7. A single ":" separates pieces; anything else is an error.
    if (c(pointer) == ':') {
      ++pointer;
      if (c(pointer) == -1) return std::nullopt;
    } else if (c(pointer) != -1) {
      return std::nullopt;
    }
    // 3.8. Store the piece.
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  // 4. Move the pieces after "::" to the end.
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 5. Without compression all eight pieces must be given.
    return std::nullopt;
  }
  return address;
}

std::optional<std::string> opaque_host_parser(std::string_view input) {
  // 1. Some code points never appear in a host.
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // 2. Controls and non-ASCII code points are percent-encoded.
  std::string output;
  output.reserve(input.size());
  utf8_percent_encode(output, input, PercentEncodeSet::C0Control);
  return output;
}

std::string ipv4_serializer(std::uint32_t address) {
  std::string output;
  output.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xff);
    if (shift != 0) output.push_back('.');
  }
  return output;
}

std::string ipv6_serializer(const Ipv6Address& address) {
  // 1-2. The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int run = i;
    while (run < 8 && address[run] == 0) ++run;
    if (run - i > longest) {
      longest = run - i;
      compress = i;
    }
    i = run;
  }
  // 3-5. Each piece in lower-case hex without leading zeros.
  constexpr char kLowerHex[] = "0123456789abcdef";
  std::string output;
  output.reserve(39);
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      output += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (address[i] >> shift) & 0xf;
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      output.push_back(kLowerHex[digit]);
    }
    if (i != 7) output.push_back(':');
  }
  return output;
}

}  // namespace cinderhold::url
