// The embedded local pages: asset lookup, content types and the content security policy.
#pragma once

#include <optional>
#include <string_view>

#include "shell/run.h"

namespace cinderhold::content {

// Serves a request path of the internal origin (without query).
std::optional<shell::ContentResponse> serve(std::string_view path);

}  // namespace cinderhold::content
