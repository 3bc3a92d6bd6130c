/*
 * Carries out an unlock in a fixed order: the name is matched against the whitelist, its present
 * state is read, it is set, and the stats are stored last. Between set and store the whitelist is
 * read back, and if it is complete the completion achievement is set too, so that one store covers
 * both. The helpers turn a missing interface into a failed read or set, which leaves unlock with
 * no null checks of its own.
 */
#include "steam/achievements.h"

#include <algorithm>
#include <optional>

namespace cinderhold::steam {

const std::array<std::string_view, 76> kAchievementWhitelist = {
    "WELCOME_TO_CINDERHOLD",
    "FIRST_BLOOD",
    "CLEANUP_CREW",
    "EXTERMINATOR",
    "WALKING_DEATH",
    "ONE_MAN_APOCALYPSE",
    "UP_CLOSE",
    "AMMO_SINK",
    "MEET_THE_ELITE",
    "HERC_HUNTER",
    "OVERKILL",
    "NEW_RECRUIT",
    "FULL_HOUSE",
    "SQUAD_COMPLETE",
    "SEASONED",
    "VETERAN",
    "THE_LEADER",
    "DREAM_TEAM",
    "NO_ONE_LEFT_BEHIND",
    "FIELD_HOSPITAL",
    "SCAVENGER",
    "LOOTER",
    "WASTELAND_LEGEND",
    "GRAND_TOUR",
    "SET_AND_FORGET",
    "GARDEN_OF_THE_DEAD",
    "RESOURCEFUL",
    "HOME_SWEET_HOME",
    "ARCHITECT",
    "MASTER_BUILDER",
    "FORTRESS",
    "FENG_SHUI",
    "WRECKING_BALL",
    "SPRING_CLEANING",
    "HANDMADE",
    "CRAFTSMAN",
    "MASS_PRODUCTION",
    "MAXED_OUT",
    "LUCKY_ROLL",
    "JACKPOT",
    "INFAMY",
    "BLUEPRINT_HUNTER",
    "RECYCLER",
    "NOTHING_WASTED",
    "BOOKWORM",
    "WELL_READ",
    "SCHOLAR",
    "FIRST_STRIKE",
    "RAIDER",
    "WARLORD",
    "HOME_DEFENSE",
    "UNTOUCHABLE",
    "GOOD_NEIGHBOR",
    "ET_TU",
    "BAND_TOGETHER",
    "FOUNDER",
    "FOR_THE_CAUSE",
    "WAR_MACHINE",
    "FLAG_BEARER",
    "LAST_LINE",
    "ENTER_THE_DOME",
    "CROWD_PLEASER",
    "CHAMPION",
    "BOUNTY_HUNTER",
    "MOST_WANTED",
    "DEAL_MAKER",
    "MERCHANT",
    "BIG_SPENDER",
    "FUELING_UP",
    "ONE_WEEK_IN",
    "DIE_HARD",
    "TIS_THE_SEASON",
    "COLLECTOR",
    "THE_LONG_NIGHT",
    "APEX_SURVIVOR",
    "DAY_ONE",
};

namespace {

// The user-stats interface is fetched afresh before every user-stats call. A client that hands
// out no interface counts as a failed call rather than being called with a null interface.

// Whether the achievement is unlocked; none when the read fails.
std::optional<bool> read_achievement(const Client& client, const char* name) {
  UserStats* stats = client.user_stats();
  if (stats == nullptr) return std::nullopt;
  bool achieved = false;
  if (!client.api().get_achievement(stats, name, &achieved)) return std::nullopt;
  return achieved;
}

bool set_achievement(const Client& client, const char* name) {
  UserStats* stats = client.user_stats();
  if (stats == nullptr) return false;
  return client.api().set_achievement(stats, name);
}

// Gives no result: what unlock returns is settled by the set, whatever the store answers.
void store_stats(const Client& client) {
  UserStats* stats = client.user_stats();
  if (stats == nullptr) return;
  client.api().store_stats(stats);
}

// Reads the whitelist in stored order, stopping at the first achievement that fails to read or is
// still locked.
bool whitelist_complete(const Client& client) {
  return std::all_of(kAchievementWhitelist.begin(), kAchievementWhitelist.end(),
                     [&client](std::string_view entry) {
                       // A failed read counts as locked, so an unreadable entry withholds the
                       // completion achievement.
                       return read_achievement(client, entry.data()).value_or(false);
                     });
}

}  // namespace

bool unlock(const Client& client, std::string_view name) {
  auto entry = std::find(kAchievementWhitelist.begin(), kAchievementWhitelist.end(), name);
  if (entry == kAchievementWhitelist.end()) return false;
  // The whitelist's literal goes to the library, not `name`, because a caller's string_view need
  // not end in a NUL.
  const char* achievement = entry->data();

  std::optional<bool> achieved = read_achievement(client, achievement);
  // A failed read (empty) and an achievement already unlocked (true) both end here, before
  // anything is set or stored.
  if (!achieved || *achieved) return false;
  if (!set_achievement(client, achievement)) return false;

  // Has to follow the set above: until then this entry reads as locked, and the last missing one
  // could never complete the list.
  if (whitelist_complete(client)) {
    const char* completion = kCompletionAchievement.data();
    // Equal only when the read succeeded and said locked; a failed read is an empty optional,
    // which differs from one holding false.
    if (read_achievement(client, completion) == std::optional<bool>(false)) {
      set_achievement(client, completion);
    }
  }
  store_stats(client);
  return true;
}

}  // namespace cinderhold::steam
