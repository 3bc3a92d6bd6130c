// Answering requests of the internal origin from an asset table: path resolution, content types
// and the content security policy. Pure functions over the table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "content/asset_table.h"
#include "shell/run.h"

namespace cinderhold::content {

// The policy of every local page before the script hashes are added. The command channel is the
// web view's script-message channel, which needs no network endpoint.
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; "
    "media-src 'self'; connect-src 'none'";

// Percent-decodes a request path; absent when an escape is malformed or decodes to NUL.
std::optional<std::string> percent_decode(std::string_view path);

// The entry that answers a request path: the path itself, path + ".html", path + "/index.html",
// else "/index.html", which also answers a path with a malformed escape. Absent only for a table
// without "/index.html".
const Asset* resolve(const AssetTable& table, std::string_view path);

// "text/html", "text/css" or "text/javascript" by extension; images by their signature.
std::string content_type(const Asset& asset);

// The policy with the table's script hashes and the page's inline hashes in script-src.
std::string security_policy(const AssetTable& table, const Asset& page);

std::optional<shell::ContentResponse> serve_from(const AssetTable& table, std::string_view path);

}  // namespace cinderhold::content
