/*
 * Brings the Steam client up and keeps its callback queue drained. A Client is made only after
 * loading, initialisation and the switch to manual dispatch have gone through in that order, so
 * the shutdown in its destructor is not called for a failed start. The pump uses the same entry
 * points: each round runs a frame, then takes messages one by one, fetching a completed call's
 * result before its message is released.
 */
#include "steam/client.h"

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/diagnostics.h"
#include "config/config.h"

namespace cinderhold::steam {
namespace {

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Fetches the result of the completed call that `message` announces. A message too short to
// hold the announcement is only released.
void fetch_call_result(const FlatApi& api, PipeHandle pipe, const CallbackMessage& message) {
  if (message.parameter_data == nullptr || message.parameter_size < 0 ||
      static_cast<std::size_t>(message.parameter_size) < sizeof(CallCompleted)) {
    return;
  }
  CallCompleted completed;
  // Copied out because a byte pointer promises no alignment for the 64-bit call handle.
  std::memcpy(&completed, message.parameter_data, sizeof completed);
  // The size is passed on as an int, so a larger one could not be represented.
  if (completed.result_size > INT_MAX) return;
  std::vector<std::uint8_t> result(completed.result_size);
  bool failed = false;
  api.get_call_result(pipe, completed.call, result.data(), static_cast<int>(result.size()),
                      completed.expected_callback_id, &failed);
}

}  // namespace

Client::Client(std::unique_ptr<Library> library) : library_(std::move(library)) {}

Client::~Client() {
  // Runs before library_ is destroyed, while the library holding this entry point is still open.
  library_->api().shutdown();
}

UserStats* Client::user_stats() const {
  UserStats* stats = library_->api().user_stats();
  // exchange returns the old value, so when several threads meet null at once, just one sees false
  // and reports.
  if (stats == nullptr && !user_stats_missing_said_.exchange(true)) {
    base::report(
        "steam user stats unavailable: the Steam client offers no SteamUserStats v013 interface");
  }
  return stats;
}

std::string init_failure_reason(int result) {
  switch (result) {
    case 1:
      return "Some other failure";
    case 3:
      return "Steam client appears to be out of date";
    default:
      return "We cannot connect to Steam, steam probably isn't running";
  }
}

Connection connect(const std::filesystem::path& library) {
  const std::string app_id = std::to_string(config::kSteamAppId);
  // Set before the library is initialised, since it takes the app id from the environment at that
  // point.
  set_environment("SteamAppId", app_id);
  set_environment("SteamGameId", app_id);

  LoadResult loaded = load_library(library);
  if (!loaded.library) return {nullptr, loaded.failure};

  // The error text the library writes here stays with the failure and is never printed.
  std::array<char, 1024> error_message{};
  if (int result = loaded.library->api().init_flat(error_message.data()); result != 0) {
    return {nullptr, init_failure_reason(result)};
  }
  loaded.library->api().manual_dispatch_init();
  return {std::make_shared<Client>(std::move(loaded.library)), {}};
}

void pump_callbacks(const FlatApi& api) {
  PipeHandle pipe = api.get_pipe();
  api.run_frame(pipe);
  CallbackMessage message{};
  while (api.get_next_callback(pipe, &message)) {
    if (message.callback_id == kCallCompletedCallback) fetch_call_result(api, pipe, message);
    // Comes after the fetch, which still reads parameter data that is valid only until this
    // release.
    api.free_last_callback(pipe);
    message = {};
  }
}

void run_callback_pump(std::shared_ptr<Client> client) {
  for (;;) {
    pump_callbacks(client->api());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace cinderhold::steam
