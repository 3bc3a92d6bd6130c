// The initialised Steam client and its callback pump.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "steam/flat_api.h"
#include "steam/library.h"

namespace cinderhold::steam {

// A library on which SteamAPI_InitFlat succeeded and manual dispatch is on. Shuts the client down
// and closes the library when the last holder releases it.
class Client {
 public:
  explicit Client(std::unique_ptr<Library> library);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const FlatApi& api() const { return library_->api(); }

  // The user-stats interface, asked of the library afresh; null when the running client offers
  // none (the library's init does not check for it). The first null of the run is said in one
  // line on stderr, from whichever thread meets it.
  UserStats* user_stats() const;

 private:
  std::unique_ptr<Library> library_;
  mutable std::atomic<bool> user_stats_missing_said_{false};
};

struct Connection {
  std::shared_ptr<Client> client;  // null on failure
  std::string failure;             // the reason text; empty on success
};

// The reason text for a non-zero result of SteamAPI_InitFlat.
std::string init_failure_reason(int result);

// Sets "SteamAppId" and "SteamGameId", loads `library` and initialises the client with manual
// callback dispatch. Reports nothing and starts no thread.
Connection connect(const std::filesystem::path& library);

// One round of the pump: lets the client run a frame, then drains and releases every pending
// callback message, fetching the result of each completed asynchronous call. The launcher
// registers no handlers, so what is drained is discarded.
void pump_callbacks(const FlatApi& api);

// The body of "steam-callbacks": a round every 100 ms, forever.
[[noreturn]] void run_callback_pump(std::shared_ptr<Client> client);

}  // namespace cinderhold::steam
