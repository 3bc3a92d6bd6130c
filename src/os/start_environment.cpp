#include "os/start_environment.h"

#include <string_view>

namespace cinderhold::os {

Environment capture_start_environment(const char* const* entries) {
  Environment environment;
  if (entries == nullptr) return environment;
  for (; *entries != nullptr; ++entries) {
    std::string_view entry = *entries;
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string_view name = entry.substr(0, equals);
    // Meant for the window this process shows; a child that took it would claim that window's
    // start-up notice.
    if (name == "DESKTOP_STARTUP_ID" || name == "XDG_ACTIVATION_TOKEN") continue;
    environment.emplace_back(entry);
  }
  return environment;
}

}  // namespace cinderhold::os
