// The launcher's own view of the Steam client library's flat C interface: only the functions the
// launcher calls, as plain C functions with the platform's C calling convention, and the two
// records it reads. The functions are resolved at run time (see library.h), so this file declares
// function types, never the functions themselves.
#pragma once

#include <cstdint>

namespace cinderhold::steam {

using PipeHandle = std::int32_t;  // a connection to the client whose callbacks are dispatched
using UserHandle = std::int32_t;
using CallHandle = std::uint64_t;  // an asynchronous call, named in its completion message

// One pending callback message, filled in by the library and valid until it is released.
struct CallbackMessage {
  UserHandle user;
  std::int32_t callback_id;
  std::uint8_t* parameter_data;
  std::int32_t parameter_size;
};

// Callback id of the message that says an asynchronous call has completed.
inline constexpr std::int32_t kCallCompletedCallback = 703;

// The start of that message's parameter data, in the library's byte order.
struct CallCompleted {
  CallHandle call;
  std::int32_t expected_callback_id;
  std::uint32_t result_size;
};
static_assert(sizeof(CallCompleted) == 16);

// The user-stats interface; only ever passed back to the library.
struct UserStats;

extern "C" {
using InitFlatFunction = int(char* error_message);  // the buffer holds 1024 bytes
using ManualDispatchInitFunction = void();
using GetPipeFunction = PipeHandle();
using RunFrameFunction = void(PipeHandle pipe);
using GetNextCallbackFunction = bool(PipeHandle pipe, CallbackMessage* message);
using GetCallResultFunction = bool(PipeHandle pipe, CallHandle call, void* result, int result_size,
                                   int expected_callback_id, bool* failed);
using FreeLastCallbackFunction = void(PipeHandle pipe);
using UserStatsFunction = UserStats*();
using GetAchievementFunction = bool(UserStats* stats, const char* name, bool* achieved);
using SetAchievementFunction = bool(UserStats* stats, const char* name);
using StoreStatsFunction = bool(UserStats* stats);
using ShutdownFunction = void();
}

// The resolved entry points of one loaded library.
struct FlatApi {
  InitFlatFunction* init_flat = nullptr;
  ManualDispatchInitFunction* manual_dispatch_init = nullptr;
  GetPipeFunction* get_pipe = nullptr;
  RunFrameFunction* run_frame = nullptr;
  GetNextCallbackFunction* get_next_callback = nullptr;
  GetCallResultFunction* get_call_result = nullptr;
  FreeLastCallbackFunction* free_last_callback = nullptr;
  UserStatsFunction* user_stats = nullptr;
  GetAchievementFunction* get_achievement = nullptr;
  SetAchievementFunction* set_achievement = nullptr;
  StoreStatsFunction* store_stats = nullptr;
  ShutdownFunction* shutdown = nullptr;
};

}  // namespace cinderhold::steam
