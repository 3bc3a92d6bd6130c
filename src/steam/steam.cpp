/*
 * Joins the connection, the pump thread and the unlock rule through one shared client. A failed
 * connect becomes a reported line and an empty Steam, for which steam_achievement answers false;
 * otherwise the detached thread holds its own reference beside the one returned.
 */
#include "steam/steam.h"

#include "base/diagnostics.h"
#include "base/thread.h"
#include "steam/achievements.h"
#include "steam/client.h"
#include "steam/library.h"

namespace cinderhold::steam {

Steam initialise() {
  return initialise(library_beside_launcher());
}

Steam initialise(const std::filesystem::path& library) {
  Connection connection = connect(library);
  if (!connection.client) {
    base::report(base::format_message("steam unavailable: {}", {connection.failure}));
    return {};
  }
  // A pump that fails to start leaves the client usable for achievements.
  (void)base::start_detached_thread("steam-callbacks",
                                    [client = connection.client] { run_callback_pump(client); });
  return {connection.client};
}

bool steam_achievement(const Steam& steam, std::string_view name) {
  if (!steam.client) return false;
  return unlock(*steam.client, name);
}

}  // namespace cinderhold::steam
