// The Steam client: initialised once during assembly, pumped by "steam-callbacks", and asked to
// unlock achievements by the game page.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace cinderhold::steam {

class Client;  // the initialised client library; shut down when the last holder releases it

// Shared state: the client, or none when initialisation failed. Fixed after assembly.
struct Steam {
  std::shared_ptr<Client> client;
};

// Sets SteamAppId/SteamGameId, loads and initialises the library, starts "steam-callbacks".
// A failure is one line "steam unavailable: {}" and a state without client.
Steam initialise();

// The same with the library file given instead of the one beside the launcher.
Steam initialise(const std::filesystem::path& library);

// The `steam_achievement` command: false without a client, else the unlock rule.
bool steam_achievement(const Steam& steam, std::string_view name);

}  // namespace cinderhold::steam
