#include "url/url.h"

#include <cstddef>

#include "url/host.h"
#include "url/percent_encoding.h"

namespace cinderhold::url {
namespace {

constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alphanumeric(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
char ascii_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}
bool is_c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The first segment of a list path kept in its serialised form.
std::string_view first_path_segment(std::string_view path) {
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? path.size() - 1 : end - 1);
}

// The length of the well-formed UTF-8 sequence at `at`, or, when it is ill-formed, the negated
// length of its maximal ill-formed prefix (at least one byte).
int utf8_sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (at + static_cast<std::size_t>(i) >= text.size()) return -i;
    unsigned char next = byte(at + static_cast<std::size_t>(i));
    if (next < low || next > high) return -i;
    low = 0x80;
    high = 0xbf;
  }
  return length;
}

bool needs_cleaning(std::string_view input) {
  for (std::size_t i = 0; i < input.size();) {
    if (is_tab_or_newline(input[i])) return true;
    int length = utf8_sequence_length(input, i);
    if (length < 0) return true;
    i += static_cast<std::size_t>(length);
  }
  return false;
}

// Removes tabs and newlines, and replaces ill-formed UTF-8 by U+FFFD as a decoder would.
std::string clean_input(std::string_view input) {
  std::string output;
  output.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) {
    if (is_tab_or_newline(input[i])) {
      ++i;
      continue;
    }
    int length = utf8_sequence_length(input, i);
    if (length < 0) {
      output += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-length);
      continue;
    }
    output.append(input.substr(i, static_cast<std::size_t>(length)));
    i += static_cast<std::size_t>(length);
  }
  return output;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The basic URL parser, without state override: one method per state.
class BasicUrlParser {
 public:
  BasicUrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {
    buffer_.reserve(input.size());
  }

  std::optional<Url> run() {
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      if (!run_state()) return std::nullopt;
      if (pointer_ >= end) break;
    }
    return std::move(url_);
  }

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  bool run_state() {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start_state();
      case State::Scheme:
        return scheme_state();
      case State::NoScheme:
        return no_scheme_state();
      case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority_state();
      case State::PathOrAuthority:
        return path_or_authority_state();
      case State::Relative:
        return relative_state();
      case State::RelativeSlash:
        return relative_slash_state();
      case State::SpecialAuthoritySlashes:
        return special_authority_slashes_state();
      case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes_state();
      case State::Authority:
        return authority_state();
      case State::Host:
        return host_state();
      case State::Port:
        return port_state();
      case State::File:
        return file_state();
      case State::FileSlash:
        return file_slash_state();
      case State::FileHost:
        return file_host_state();
      case State::PathStart:
        return path_start_state();
      case State::Path:
        return path_state();
      case State::OpaquePath:
        return opaque_path_state();
      case State::Query:
        return query_state();
      case State::Fragment:
        return fragment_state();
    }
    return false;
  }

  // The code point at the pointer (a byte: the parser only compares against ASCII and copies or
  // percent-encodes everything else byte by byte), or kEof.
  int c() const {
    if (pointer_ < 0 || pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]);
  }
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    auto at = static_cast<std::size_t>(pointer_);
    return at < input_.size() ? input_.substr(at) : std::string_view();
  }
  // A slash, or for special schemes also a backslash.
  bool is_path_separator(int ch) const { return ch == '/' || (special_ && ch == '\\'); }

  void set_scheme(std::string_view scheme) {
    url_.scheme_.assign(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  void start_query() {
    url_.query_.emplace();
    state_ = State::Query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = State::Fragment;
  }

  // Shortens the path by its last segment, keeping a lone drive letter of a file address.
  void shorten_path() {
    std::string& path = url_.path_;
    if (path.empty()) return;
    const std::size_t last_segment = path.rfind('/');
    if (url_.scheme_ == "file" && last_segment == 0 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
      return;
    }
    path.resize(last_segment);
  }

  bool scheme_start_state() {
    // 1. A letter starts a scheme.
    if (is_ascii_alpha(c())) {
      buffer_.push_back(ascii_lower(c()));
      state_ = State::Scheme;
      return true;
    }
    // 2. Otherwise the input is relative.
    state_ = State::NoScheme;
    --pointer_;
    return true;
  }

  bool scheme_state() {
    // 1. Scheme code points.
    const int ch = c();
    if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
      buffer_.push_back(ascii_lower(ch));
      return true;
    }
    // 3. No ":" after the scheme-like start: start over as a relative input.
    if (ch != ':') {
      buffer_.clear();
      state_ = State::NoScheme;
      pointer_ = -1;
      return true;
    }
    // 2. The scheme ends; its kind picks the next state.
    set_scheme(buffer_);
    buffer_.clear();
    if (url_.scheme_ == "file") {
      state_ = State::File;
    } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special_) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.opaque_path_ = true;
      state_ = State::OpaquePath;
    }
    return true;
  }

  bool no_scheme_state() {
    const int ch = c();
    // 1. Nothing to resolve against.
    if (base_ == nullptr || (base_->opaque_path_ && ch != '#')) return false;
    // 2. Only a fragment can be added to an opaque-path base.
    if (base_->opaque_path_) {
      set_scheme(base_->scheme_);
      url_.path_ = base_->path_;
      url_.opaque_path_ = true;
      url_.query_ = base_->query_;
      start_fragment();
      return true;
    }
    // 3-4. Resolve against the base.
    state_ = base_->scheme_ == "file" ? State::File : State::Relative;
    --pointer_;
    return true;
  }

  bool special_relative_or_authority_state() {
    // 1. "//" starts an authority.
    if (c() == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
      return true;
    }
    // 2. Otherwise relative to the base.
    state_ = State::Relative;
    --pointer_;
    return true;
  }

  bool path_or_authority_state() {
    if (c() == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool relative_state() {
    // 1. The base's scheme.
    set_scheme(base_->scheme_);
    const int ch = c();
    // 2-3. A slash leads to an authority or an absolute path.
    if (is_path_separator(ch)) {
      state_ = State::RelativeSlash;
      return true;
    }
    // 4. Everything else starts from the base.
    copy_authority_from_base();
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      url_.query_.reset();
      shorten_path();
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool relative_slash_state() {
    const int ch = c();
    // 1. "//" (or "\\" for special schemes) starts an authority.
    if (special_ && (ch == '/' || ch == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      return true;
    }
    // 2.
    if (ch == '/') {
      state_ = State::Authority;
      return true;
    }
    // 3. An absolute path on the base's authority.
    copy_authority_from_base();
    state_ = State::Path;
    --pointer_;
    return true;
  }

  bool special_authority_slashes_state() {
    if (c() == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
      return true;
    }
    state_ = State::SpecialAuthorityIgnoreSlashes;
    --pointer_;
    return true;
  }

  bool special_authority_ignore_slashes_state() {
    if (c() != '/' && c() != '\\') {
      state_ = State::Authority;
      --pointer_;
    }
    return true;
  }

  bool authority_state() {
    const int ch = c();
    // 1. An "@" ends the user information; a later "@" belongs to it as well.
    if (ch == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char code_point : buffer_) {
        if (code_point == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
        percent_encode_byte(target, static_cast<unsigned char>(code_point),
                            PercentEncodeSet::Userinfo);
      }
      buffer_.clear();
      return true;
    }
    // 2. The end of the authority: go back and read the host.
    if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    // 3.
    buffer_.push_back(static_cast<char>(ch));
    return true;
  }

  bool host_state() {
    const int ch = c();
    // 2. A ":" outside brackets ends the host and starts the port.
    if (ch == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      auto host = host_parser(buffer_, !special_);
      if (!host) return false;
      url_.host_ = std::move(host);
      buffer_.clear();
      state_ = State::Port;
      return true;
    }
    // 3. The end of the authority.
    if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
      --pointer_;
      if (special_ && buffer_.empty()) return false;
      auto host = host_parser(buffer_, !special_);
      if (!host) return false;
      url_.host_ = std::move(host);
      buffer_.clear();
      state_ = State::PathStart;
      return true;
    }
    // 4. Brackets keep the colons of an IPv6 address in the host.
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(ch));
    return true;
  }

  bool port_state() {
    const int ch = c();
    // 1. Digits.
    if (is_ascii_digit(ch)) {
      buffer_.push_back(static_cast<char>(ch));
      return true;
    }
    // 3. Anything but the end of the authority is an error.
    if (!(ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\'))) {
      return false;
    }
    // 2. The port, dropped when it is the scheme's default.
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char digit : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > 65535) return false;
      }
      if (default_port(url_.scheme_) == port) {
        url_.port_.reset();
      } else {
        url_.port_ = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  bool file_state() {
    // 1-2. A file address always has a host, empty by default.
    set_scheme("file");
    url_.host_.emplace();
    const int ch = c();
    // 3.
    if (ch == '/' || ch == '\\') {
      state_ = State::FileSlash;
      return true;
    }
    // 4. Relative to a file base.
    if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (ch == '?') {
        start_query();
      } else if (ch == '#') {
        start_fragment();
      } else if (ch != kEof) {
        url_.query_.reset();
        if (!starts_with_windows_drive_letter(from_pointer())) {
          shorten_path();
        } else {
          url_.path_.clear();
        }
        state_ = State::Path;
        --pointer_;
      }
      return true;
    }
    // 5.
    state_ = State::Path;
    --pointer_;
    return true;
  }

  bool file_slash_state() {
    const int ch = c();
    // 1.
    if (ch == '/' || ch == '\\') {
      state_ = State::FileHost;
      return true;
    }
    // 2. An absolute path keeps the base's host and drive letter.
    if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      std::string_view base_drive = first_path_segment(base_->path_);
      if (!starts_with_windows_drive_letter(from_pointer()) &&
          is_normalized_windows_drive_letter(base_drive)) {
        url_.path_ += '/';
        url_.path_ += base_drive;
      }
    }
    state_ = State::Path;
    --pointer_;
    return true;
  }

  bool file_host_state() {
    const int ch = c();
    // 2. Collect the host.
    if (!(ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#')) {
      buffer_.push_back(static_cast<char>(ch));
      return true;
    }
    // 1. The end of the host.
    --pointer_;
    // 1.1. "file://C:" names a drive, not a host: the buffer becomes the first path segment.
    if (is_windows_drive_letter(buffer_)) {
      state_ = State::Path;
      return true;
    }
    // 1.2. The empty host.
    if (buffer_.empty()) {
      url_.host_.emplace();
      state_ = State::PathStart;
      return true;
    }
    // 1.3. A host, where "localhost" counts as none.
    auto host = host_parser(buffer_, !special_);
    if (!host) return false;
    if (*host == "localhost") host->clear();
    url_.host_ = std::move(host);
    buffer_.clear();
    state_ = State::PathStart;
    return true;
  }

  bool path_start_state() {
    const int ch = c();
    // 1. Special addresses always have a path.
    if (special_) {
      state_ = State::Path;
      if (ch != '/' && ch != '\\') --pointer_;
      return true;
    }
    // 2-4.
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      state_ = State::Path;
      if (ch != '/') --pointer_;
    }
    return true;
  }

  bool path_state() {
    const int ch = c();
    const bool separator = is_path_separator(ch);
    // 2. Inside a segment.
    if (!(ch == kEof || separator || ch == '?' || ch == '#')) {
      percent_encode_byte(buffer_, static_cast<unsigned char>(ch), PercentEncodeSet::Path);
      return true;
    }
    // 1. The end of a segment: ".." and "." are resolved here.
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!separator) url_.path_ += '/';
    } else if (is_single_dot_segment(buffer_)) {
      if (!separator) url_.path_ += '/';
    } else {
      if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path_ += '/';
      url_.path_ += buffer_;
    }
    buffer_.clear();
    if (ch == '?') start_query();
    if (ch == '#') start_fragment();
    return true;
  }

  bool opaque_path_state() {
    const int ch = c();
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      percent_encode_byte(url_.path_, static_cast<unsigned char>(ch), PercentEncodeSet::C0Control);
    }
    return true;
  }

  bool query_state() {
    const int ch = c();
    // The query is always UTF-8, so each code point can be encoded as it comes.
    if (ch == '#') {
      start_fragment();
    } else if (ch != kEof) {
      percent_encode_byte(*url_.query_, static_cast<unsigned char>(ch),
                          special_ ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
    }
    return true;
  }

  bool fragment_state() {
    const int ch = c();
    if (ch != kEof) {
      percent_encode_byte(*url_.fragment_, static_cast<unsigned char>(ch),
                          PercentEncodeSet::Fragment);
    }
    return true;
  }

  std::string_view input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

namespace {

std::optional<Url> basic_url_parser(std::string_view input, const Url* base) {
  // 1. Leading and trailing C0 controls and spaces are dropped.
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  // 2. Tabs and newlines inside are dropped too; the input is read as UTF-8.
  if (needs_cleaning(input)) {
    std::string cleaned = clean_input(input);
    return BasicUrlParser(cleaned, base).run();
  }
  return BasicUrlParser(input, base).run();
}

}  // namespace

std::optional<Url> parse(std::string_view input) {
  return basic_url_parser(input, nullptr);
}

std::optional<Url> parse(std::string_view input, const Url& base) {
  return basic_url_parser(input, &base);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

std::string Url::href() const {
  std::string output;
  output.reserve(scheme_.size() + username_.size() + password_.size() +
                 (host_ ? host_->size() : 0) + path_.size() + (query_ ? query_->size() : 0) +
                 (fragment_ ? fragment_->size() : 0) + 16);
  // 1. The scheme.
  output += scheme_;
  output += ':';
  // 2. The authority.
  if (host_) {
    output += "//";
    if (includes_credentials()) {
      output += username_;
      if (!password_.empty()) {
        output += ':';
        output += password_;
      }
      output += '@';
    }
    output += *host_;
    if (port_) {
      output += ':';
      output += std::to_string(*port_);
    }
  }
  // 3. Without a host, "/." keeps a path that starts with "//" from reading as an authority.
  if (!host_ && !opaque_path_ && path_.starts_with("//")) output += "/.";
  // 4-6. Path, query and fragment.
  output += path_;
  if (query_) {
    output += '?';
    output += *query_;
  }
  if (fragment_) {
    output += '#';
    output += *fragment_;
  }
  return output;
}

std::optional<Origin> Url::origin() const {
  // A blob address has the origin of the web address it was made for.
  if (scheme_ == "blob") {
    auto path_url = parse(path_);
    if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https")) {
      return path_url->origin();
    }
    return std::nullopt;
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return Origin{scheme_, host_.value_or(std::string()), port_};
  }
  return std::nullopt;
}

std::string Url::origin_serialization() const {
  auto tuple = origin();
  if (!tuple) return "null";
  std::string output = tuple->scheme;
  output += "://";
  output += tuple->host;
  if (tuple->port) {
    output += ':';
    output += std::to_string(*tuple->port);
  }
  return output;
}

}  // namespace cinderhold::url
