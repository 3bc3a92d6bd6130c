// The embedded local pages as a table, generated at build time by ch-embed.
#pragma once

#include <span>
#include <string_view>

namespace cinderhold::content {

struct Asset {
  std::string_view key;  // absolute path, beginning with "/"
  std::string_view bytes;
  // Content-security hashes of the page's inline scripts ("'sha256-...'"); HTML pages only.
  std::span<const std::string_view> inline_script_hashes;
};

struct AssetTable {
  std::span<const Asset> assets;
  // One hash per script file, allowed on every page.
  std::span<const std::string_view> script_hashes;
};

// The launcher's own pages, compiled in.
const AssetTable& embedded_assets();

}  // namespace cinderhold::content
