/*
 * Turns a request path into a response from an asset table. serve_from lets resolve choose the
 * asset, then derives the content type from that asset, not from the requested path, and adds a
 * security policy for HTML. Unknown paths fall back to the index page, so a request for a missing
 * picture is answered as text/html.
 */
#include "content/serving.h"

#include <array>
#include <cstddef>

namespace cinderhold::content {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const Asset* find(const AssetTable& table, std::string_view relative_path) {
  for (const Asset& asset : table.assets) {
    // The size test comes first, so front() is not called on an empty key.
    if (asset.key.size() == relative_path.size() + 1 && asset.key.front() == '/' &&
        asset.key.substr(1) == relative_path) {
      return &asset;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both digits must lie inside the path: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65,
      // the letter A.
      if (i + 2 >= path.size()) return std::nullopt;
      const int high = hex_value(path[i + 1]);
      const int low = hex_value(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Refuses a zero byte whether it was written literally or as "%00".
    if (c == '\0') return std::nullopt;
    decoded.push_back(c);
  }
  return decoded;
}

const Asset* resolve(const AssetTable& table, std::string_view path) {
  // Removes one slash, before decoding, so "/about/" and "/about" find the same asset, while an
  // encoded "%2F" at the end stays.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::optional<std::string> decoded = percent_decode(path);
  // A malformed escape names no entry: the fallback page answers it like any unknown path.
  if (!decoded) return find(table, kIndex);
  std::string_view relative = *decoded;
  if (relative.empty()) return find(table, kIndex);
  if (relative.starts_with('/')) relative.remove_prefix(1);

  // The order sets the priority: "/about" tries "about", then "about.html", then
  // "about/index.html", and an exact key wins.
  const std::string candidates[] = {std::string(relative), std::string(relative) + ".html",
                                    std::string(relative) + "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const Asset* asset = find(table, candidate)) return asset;
  }
  // Null only when the table has no index page either; serve_from then gives no response.
  return find(table, kIndex);
}

std::string content_type(const Asset& asset) {
  if (asset.key.ends_with(".html")) return "text/html";
  if (asset.key.ends_with(".css")) return "text/css";
  if (asset.key.ends_with(".js")) return "text/javascript";
  // Reached only when no known extension matched, so a PNG is recognised by its leading bytes
  // whatever its name.
  if (asset.bytes.starts_with(kPngSignature)) return "image/png";
  return "application/octet-stream";
}

std::string security_policy(const AssetTable& table, const Asset& page) {
  constexpr std::string_view kScriptSrc = "script-src 'self'";
  std::string hashes;
  // Each hash brings its own leading space, so the list can follow 'self' directly, and an empty
  // list leaves the policy unchanged.
  for (std::string_view hash : table.script_hashes) hashes.append(" ").append(hash);
  for (std::string_view hash : page.inline_script_hashes) hashes.append(" ").append(hash);

  std::string policy(kSecurityPolicy);
  // kSecurityPolicy must contain the exact kScriptSrc text, because the insert position is
  // computed from where it is found.
  policy.insert(policy.find(kScriptSrc) + kScriptSrc.size(), hashes);
  return policy;
}

std::optional<shell::ContentResponse> serve_from(const AssetTable& table, std::string_view path) {
  const Asset* asset = resolve(table, path);
  if (asset == nullptr) return std::nullopt;
  shell::ContentResponse response;
  response.body = std::as_bytes(std::span(asset->bytes.data(), asset->bytes.size()));
  response.content_type = content_type(*asset);
  // The exact comparison works because content_type gives the bare type without a charset; adding
  // one there would leave pages without their policy.
  if (response.content_type == "text/html")
    response.security_policy = security_policy(table, *asset);
  return response;
}

}  // namespace cinderhold::content
