/*
 * Lists a page's inline scripts and turns script text into quoted SHA-256 source expressions. The
 * scanner finds tags in a lower-cased copy of the page but cuts the bodies from the original,
 * since hashing depends on letter case. Bodies come back with their line endings untouched;
 * hashing normalises them itself, so callers can pass them straight on.
 */
#include "embed/script_hash.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <regex>

namespace cinderhold::embed {
namespace {

struct ChecksumFree {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Also true for empty text, so an element with no content yields no entry.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// The end of an opening tag that starts at `from`: the ">" outside quoted attribute values.
std::size_t end_of_tag(std::string_view html, std::size_t from) {
  // Holds the quote character that opened the current value, or 0 outside one; in data-a="x>y" the
  // inner ">" is passed over.
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    // One LF stands for this CR and a directly following LF, so CR CR LF gives two LFs.
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string script_hash(std::string_view text) {
  const std::string normalized = normalize_line_endings(text);
  std::unique_ptr<GChecksum, ChecksumFree> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(normalized.data()),
                    static_cast<gssize>(normalized.size()));
  std::array<guint8, 32> digest{};
  // In: the buffer's capacity; out: the bytes written. The 32 bytes encode to 44 characters, the
  // last being "=".
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  std::unique_ptr<gchar, GFree> encoded(g_base64_encode(digest.data(), length));
  return "'sha256-" + std::string(encoded.get()) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  static const std::regex src_attribute(R"(\ssrc\s*=)", std::regex::icase);
  // Lower-casing keeps the length, so offsets found here are valid in html too.
  const std::string lower = lower_ascii(html);
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t name_end = at + 7;
    // Rejects longer names such as "<scripting".
    if (name_end < lower.size() && !std::isspace(static_cast<unsigned char>(lower[name_end])) &&
        lower[name_end] != '>' && lower[name_end] != '/') {
      at = name_end;
      continue;
    }
    const std::size_t tag_end = end_of_tag(html, name_end);
    if (tag_end == std::string_view::npos) break;
    std::size_t close = lower.find("</script", tag_end + 1);
    // An unclosed element runs to the end of the page.
    if (close == std::string::npos) close = lower.size();
    const std::string opening(html.substr(at, tag_end - at));
    const std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
    // The required white space before src keeps data-src from matching.
    if (!std::regex_search(opening, src_attribute) && !is_blank(body)) {
      scripts.emplace_back(body);
    }
    at = close;
  }
  return scripts;
}

}  // namespace cinderhold::embed
