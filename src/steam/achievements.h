// The achievement rule: which names the game page may unlock, and how an unlock is carried out.
#pragma once

#include <array>
#include <string_view>

#include "steam/client.h"

namespace cinderhold::steam {

// The achievements the game page may unlock, in stored order. Every entry is a string literal, so
// its data is NUL-terminated and can be handed to the library as it is.
extern const std::array<std::string_view, 76> kAchievementWhitelist;

// Unlocked by the launcher itself once every whitelisted achievement is unlocked; the page cannot
// unlock it directly.
inline constexpr std::string_view kCompletionAchievement = "NOTHING_LEFT_TO_PROVE";

// Unlocks the whitelisted achievement `name` (exact bytes) and stores the stats. True only when
// this call unlocked it; false for a name outside the whitelist (without calling the library), an
// achievement already unlocked, a failed read or set, or a client without the user-stats
// interface.
bool unlock(const Client& client, std::string_view name);

}  // namespace cinderhold::steam
