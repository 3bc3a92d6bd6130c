// Request paths of the internal origin, as a page (or anything the web view loads) may ask for
// them. Checked against the embedded pages and two made-up tables with awkward keys:
// - an answer is always an entry of the table, chosen in the documented order (the path itself,
//   then + ".html", then + "/index.html", then "/index.html", which also answers a malformed
//   path); no answer only for a table without "/index.html";
// - percent-decoding never yields a NUL byte, never grows, and undoes a full percent-encoding;
// - a served answer carries its entry's bytes, the content type of its extension, and the policy
//   header (with every script hash) on HTML pages only.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "content/asset_table.h"
#include "content/serving.h"

namespace {

using namespace cinderhold::content;
using namespace std::string_view_literals;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "content path: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

constexpr std::string_view kInlineHashes[] = {"'sha256-inline'"};
constexpr std::string_view kScriptHashes[] = {"'sha256-first'", "'sha256-second'"};
constexpr Asset kAwkwardAssets[] = {
    {"/index.html", "<p>index</p>", {}},
    {"/status.html", "<p>status</p>", kInlineHashes},
    {"/splash.js", "run();", {}},
    {"/docs/index.html", "<p>docs</p>", {}},
    {"/docs.html", "<p>docs page</p>", {}},
    {"/a b.html", "<p>space</p>", {}},
    {"/%41.html", "<p>literal percent</p>", {}},
    {"/", "root key", {}},
    {"/.html", "<p>no name</p>", {}},
    {"/assets/logo.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, {}},
    {"/assets/other.bin", "\x89PNX", {}},
};
constexpr AssetTable kAwkwardTable{kAwkwardAssets, kScriptHashes};
constexpr Asset kNoIndexAssets[] = {
    {"/status.html", "<p>status</p>", {}},
    {"/splash.css", "body{}", {}},
};
constexpr AssetTable kNoIndexTable{kNoIndexAssets, {}};

bool holds(const AssetTable& table, std::string_view key) {
  for (const Asset& asset : table.assets) {
    if (asset.key == key) return true;
  }
  return false;
}

bool has_extension(std::string_view key, std::string_view extension) {
  return key.size() >= extension.size() && key.substr(key.size() - extension.size()) == extension;
}

// The entry a request should get, worked out from the key list alone; empty for none.
std::string expected_key(const AssetTable& table, std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::optional<std::string> decoded = percent_decode(path);
  std::string relative = decoded.value_or("");
  if (!relative.empty()) {
    if (relative.front() == '/') relative.erase(0, 1);
    for (const std::string& key :
         {"/" + relative, "/" + relative + ".html", "/" + relative + "/index.html"}) {
      if (holds(table, key)) return key;
    }
  }
  return holds(table, "/index.html") ? "/index.html" : "";
}

void check_resolve(const AssetTable& table, std::string_view path) {
  const Asset* asset = resolve(table, path);
  if (asset != nullptr) {
    const auto* first = table.assets.data();
    if (asset < first || asset >= first + table.assets.size()) {
      fail("answer is no entry of the table", path);
    }
  }
  const std::string expected = expected_key(table, path);
  if ((asset == nullptr) != expected.empty()) fail("answered or refused wrongly", path);
  if (asset != nullptr && asset->key != expected) fail("answered with the wrong entry", path);
}

void check_serve(const AssetTable& table, std::string_view path, bool images_known) {
  const auto response = serve_from(table, path);
  const Asset* asset = resolve(table, path);
  if (response.has_value() != (asset != nullptr)) fail("served without an entry", path);
  if (!response) return;
  if (response->body.data() != static_cast<const void*>(asset->bytes.data()) ||
      response->body.size() != asset->bytes.size()) {
    fail("served other bytes than the entry's", path);
  }
  const std::string& type = response->content_type;
  const bool html = has_extension(asset->key, ".html");
  if (html != (type == "text/html")) fail("wrong content type for an HTML entry", path);
  if (has_extension(asset->key, ".css") && type != "text/css") fail("wrong CSS type", path);
  if (has_extension(asset->key, ".js") && type != "text/javascript")
    fail("wrong script type", path);
  if (images_known && type == "application/octet-stream") fail("unknown content type", path);
  if (response->security_policy.has_value() != html) fail("policy header on the wrong entry", path);
  if (!html) return;
  const std::string& policy = *response->security_policy;
  std::string script_src = "script-src 'self'";
  for (std::string_view hash : table.script_hashes) script_src.append(" ").append(hash);
  for (std::string_view hash : asset->inline_script_hashes) script_src.append(" ").append(hash);
  if (policy.find(script_src + ";") == std::string::npos) fail("script hashes missing", path);
}

void check_percent_decode(std::string_view input) {
  const std::optional<std::string> decoded = percent_decode(input);
  if (decoded) {
    if (decoded->find('\0') != std::string::npos) fail("decoded a NUL byte", input);
    if (decoded->size() > input.size()) fail("decoding grew the path", input);
    if (input.find('%') == std::string_view::npos && *decoded != input) {
      fail("decoding changed a path without escapes", input);
    }
  }
  if (input.find('\0') != std::string_view::npos) return;
  std::string encoded;
  for (std::size_t i = 0; i < input.size(); ++i) {
    constexpr char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
    const char* digits = i % 2 == 0 ? kUpper : kLower;
    const auto byte = static_cast<unsigned char>(input[i]);
    encoded += '%';
    encoded += digits[byte >> 4];
    encoded += digits[byte & 0x0f];
  }
  if (percent_decode(encoded) != std::string(input)) fail("escapes do not decode back", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  check_percent_decode(path);
  for (const AssetTable* table : {&embedded_assets(), &kAwkwardTable, &kNoIndexTable}) {
    check_resolve(*table, path);
    check_serve(*table, path, table == &embedded_assets());
  }
  return 0;
}
