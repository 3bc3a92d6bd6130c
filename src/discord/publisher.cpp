/*
 * Keeps one fixed activity published with two nested loops: the outer one makes a client and
 * connects, the inner one resends the activity until a send fails.
 */
#include "discord/publisher.h"

#include <string>

#include "config/config.h"
#include "discord/ipc_client.h"

namespace cinderhold::discord {

Activity presence_activity(std::uint64_t start_time) {
  Activity activity;
  activity.details = "Play Cinderhold";
  activity.timestamps.emplace().start = start_time;
  activity.assets.emplace().large_image = "cinderhold-icon";
  activity.buttons.push_back({.label = "Play now!", .url = std::string(config::kWebsiteRoot)});
  return activity;
}

void publish_presence(std::uint64_t start_time, const PresenceServices& services) {
  const Activity activity = presence_activity(start_time);
  while (true) {
    IpcClient client(std::string(config::kDiscordApplicationId), services.connect);
    if (client.connect() == IpcOutcome::Success) {
      while (client.set_activity(activity) == IpcOutcome::Success) services.sleep(kRefreshPeriod);
      client.close();
    }
    // Reached after a failed connect as well as after a lost connection, so neither path retries
    // without a pause.
    services.sleep(kRetryDelay);
  }
}

}  // namespace cinderhold::discord
