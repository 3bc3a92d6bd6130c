/*
 * Binds the publishing loop to the real connector and to a sleep that blocks the calling thread.
 */
#include "discord/presence.h"

#include <thread>

#include "discord/publisher.h"

namespace cinderhold::discord {

void run_presence(std::uint64_t start_time) {
  publish_presence(start_time,
                   {.connect = connect_to_discord, .sleep = [](std::chrono::seconds delay) {
                      std::this_thread::sleep_for(delay);
                    }});
}

}  // namespace cinderhold::discord
