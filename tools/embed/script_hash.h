// Content-security hashes of scripts, as a browser computes them for a policy's script-src.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cinderhold::embed {

// Every CR LF pair, then every remaining lone CR, becomes LF.
std::string normalize_line_endings(std::string_view text);

// "'sha256-" + standard Base64 (with "=" fill) of the SHA-256 of the normalised text + "'".
std::string script_hash(std::string_view text);

// The contents of the page's inline script elements (those without a src attribute), in page
// order; elements with only white space are left out.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace cinderhold::embed
