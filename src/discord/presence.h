// The presence publisher, body of the thread "discord-presence".
#pragma once

#include <cstdint>

namespace cinderhold::discord {

// Publishes the launcher's presence for as long as the process lives; never returns.
[[noreturn]] void run_presence(std::uint64_t start_time);

}  // namespace cinderhold::discord
