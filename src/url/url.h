// A URL parser following the WHATWG URL Standard, and its serialisers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cinderhold::url {

// A tuple origin: scheme, serialised host and port (absent when it is the scheme's default).
// An opaque origin is represented by the absence of an Origin: it equals nothing.
struct Origin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;

  bool operator==(const Origin&) const = default;
};

class Url {
 public:
  // The href serialisation.
  std::string href() const;

  // Lower case, without the ":".
  const std::string& scheme() const { return scheme_; }
  // Percent-encoded; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

  // The serialised host: a domain, a dotted IPv4 address, a bracketed IPv6 address, an opaque
  // host or the empty host. Absent for addresses without an authority ("mailto:", "about:").
  const std::optional<std::string>& host() const { return host_; }
  // Absent when the address names none or names the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialised path, for example "/a/b" or, for an opaque path, "blank".
  const std::string& path() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Without the leading "?" and "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The scheme is one of ftp, file, http, https, ws, wss.
  bool is_special() const;
  // The tuple origin; absent for an opaque origin.
  std::optional<Origin> origin() const;
  // "null" for an opaque origin.
  std::string origin_serialization() const;

  bool operator==(const Url&) const = default;

 private:
  friend class BasicUrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  // A list path is kept serialised: each segment is preceded by "/", so the empty list is "" and
  // the list of one empty segment is "/".
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme; absent for "file" and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The basic URL parser without a base; absent on failure.
std::optional<Url> parse(std::string_view input);
// With a base URL.
std::optional<Url> parse(std::string_view input, const Url& base);

}  // namespace cinderhold::url
