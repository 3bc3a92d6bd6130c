// Where the launcher's embedded pages live, as every unit names them: the origin "app://main". An
// engine that cannot serve that origin itself maps it to one of its own (the WebView2 backend's
// internal origin) and names the callers by this one.
#pragma once

#include <string_view>

namespace cinderhold::shell {

inline constexpr std::string_view kLocalPagesScheme = "app";
inline constexpr std::string_view kLocalPagesHost = "main";
inline constexpr std::string_view kLocalPagesOrigin = "app://main";

}  // namespace cinderhold::shell
