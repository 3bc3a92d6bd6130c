// The three results of the launch check.
#pragma once

namespace cinderhold::launch {

enum class LaunchOutcome { Game, Update, Maintenance };

}  // namespace cinderhold::launch
