// The presence publisher: keeps the launcher's activity published while the process lives,
// reconnecting whenever the Discord client is absent, closes or restarts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "discord/transport.h"
#include "discord/wire.h"

namespace cinderhold::discord {

inline constexpr std::chrono::seconds kRetryDelay{20};
inline constexpr std::chrono::seconds kRefreshPeriod{60};

// What the publishing loop needs from the machine, replaceable in tests.
struct PresenceServices {
  Connector connect;
  std::function<void(std::chrono::seconds)> sleep;
};

// "Play Cinderhold", the game's large image, one "Play now!" button to the website, and the
// elapsed time counted from `start_time` (seconds since 1970-01-01 UTC).
Activity presence_activity(std::uint64_t start_time);

// The publishing loop: a fresh client per attempt, an update every refresh period while connected,
// after a failure the close frame and the retry delay. Never returns; ends only with the process
// (or with an exception thrown by a service).
[[noreturn]] void publish_presence(std::uint64_t start_time, const PresenceServices& services);

}  // namespace cinderhold::discord
