// The launcher's internal web origin on WebView2: where the embedded pages are served, how a
// request of it becomes a path for the content server and a response's headers, and how the
// address of a calling page becomes the address the command surface judges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/local_pages.h"
#include "shell/run.h"

namespace cinderhold::shell::webview2 {

// The engine loads custom schemes only through interfaces newer than the launcher needs, so the
// pages live on an HTTPS origin whose every request the shell answers itself. The ".invalid" name
// never resolves: a request that somehow escaped the shell would reach no server.
inline constexpr std::string_view kInternalOrigin = "https://cinderhold.invalid";

// The request path (percent-encoding kept, without query and fragment, "/" for an empty one) when
// `address` lies on the internal origin; absent otherwise.
std::optional<std::string> internal_path(std::string_view address);

// The address that a window starts on: a local page resolved against the internal origin.
std::string start_address(std::string_view page, bool local);

// The address of the calling page for the command surface: a page of the internal origin is
// named on the local pages' origin, any other address is passed on unchanged.
std::string calling_page_address(std::string_view source);

// The header lines of an answer of the internal origin, "Name: value" joined by CR LF: the
// content type and, for pages, the security policy. A value that would break a line is left out.
std::string response_headers(const ContentResponse& response);

// Whether a document at `current` may hear answers meant for one at `caller`: the same origin
// (scheme, host and port as the engine writes them) or, for addresses without one (data:,
// about:), the same address.
bool same_caller(std::string_view current, std::string_view caller);

}  // namespace cinderhold::shell::webview2
