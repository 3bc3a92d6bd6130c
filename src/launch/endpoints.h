// The game address in its parsed form, as the launch check requests it and the game window opens
// it.
#pragma once

#include "url/url.h"

namespace cinderhold::launch {

// Parses the built-in game address; a malformed constant stops the launcher.
url::Url resolve_game_address();

}  // namespace cinderhold::launch
