// A stand-in for the Steam client library, for tests. It exports the entry points the launcher
// resolves, keeps achievements in memory, plays back scripted results and logs every call as one
// line ("GetAchievement FIRST_BLOOD", "ManualDispatch_RunFrame 1", ...).
//
// Tests drive it through the standin_* functions below. For runs of the whole launcher it also
// reads, at SteamAPI_InitFlat:
//   STEAM_STANDIN_INIT_RESULT  the result to answer (a number; 0 unless set)
//   STEAM_STANDIN_UNLOCKED     a comma-separated list of achievements that start unlocked
//   STEAM_STANDIN_LOG          a file that every logged call is appended to
//
// Built once more with STANDIN_WITHOUT_INIT_FLAT to stand for a library that lacks a function.

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Pipe = std::int32_t;

struct Message {
  std::int32_t user;
  std::int32_t callback_id;
  std::uint8_t* data;
  std::int32_t size;
};

struct Queued {
  std::int32_t callback_id;
  std::vector<std::uint8_t> data;
};

constexpr Pipe kPipe = 1;

struct State {
  std::mutex mutex;
  int init_result = 0;
  std::set<std::string> unlocked;
  std::set<std::string> failing_reads;
  std::set<std::string> failing_sets;
  std::deque<Queued> queue;
  std::unique_ptr<std::uint8_t[]> taken;  // data of the message handed out and not yet freed
  std::vector<std::string> calls;
  std::string log_file;
  std::string pump_thread;
  int user_stats_token = 0;  // its address is the user-stats interface
  bool no_user_stats =
      false;  // the client offers no user-stats interface: the accessor answers null
};

// Never destroyed: a detached pump thread may still call in while the process exits.
State& state() {
  static State* const instance = new State();
  return *instance;
}

void log_call(State& s, std::string line) {
  if (!s.log_file.empty()) {
    std::ofstream(s.log_file, std::ios::app) << line << '\n';
  }
  s.calls.push_back(std::move(line));
}

std::string interface_check(State& s, const void* stats) {
  return stats == &s.user_stats_token ? "" : " bad-interface";
}

// The name the launcher gave the calling thread. On Windows the system's thread description: the
// launcher and this library each carry their own copy of the threads library.
std::string calling_thread_name() {
#ifdef _WIN32
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  wchar_t* description = nullptr;
  std::string name;
  if (get_description != nullptr && SUCCEEDED(get_description(GetCurrentThread(), &description))) {
    for (const wchar_t* c = description; *c != L'\0' && name.size() < 15; ++c) {
      name.push_back(static_cast<char>(*c));  // the launcher's thread names are ASCII
    }
    LocalFree(description);
  }
  return name;
#else
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
#endif
}

}  // namespace

extern "C" {

#ifndef STANDIN_WITHOUT_INIT_FLAT
int SteamAPI_InitFlat(char* error_message) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bool zeroed = true;
  for (int i = 0; i < 1024; ++i) zeroed = zeroed && error_message[i] == 0;
  if (const char* file = std::getenv("STEAM_STANDIN_LOG")) s.log_file = file;
  if (const char* result = std::getenv("STEAM_STANDIN_INIT_RESULT"))
    s.init_result = std::atoi(result);
  if (const char* list = std::getenv("STEAM_STANDIN_UNLOCKED")) {
    std::string names = list;
    for (std::size_t start = 0; start <= names.size();) {
      std::size_t end = names.find(',', start);
      if (end == std::string::npos) end = names.size();
      if (end > start) s.unlocked.insert(names.substr(start, end - start));
      start = end + 1;
    }
  }
  const char* app_id = std::getenv("SteamAppId");
  const char* game_id = std::getenv("SteamGameId");
  log_call(s, std::string("InitFlat SteamAppId=") + (app_id ? app_id : "(unset)") +
                  " SteamGameId=" + (game_id ? game_id : "(unset)") +
                  (zeroed ? "" : " buffer-not-zeroed"));
  if (s.init_result != 0) std::strncpy(error_message, "stand-in failure", 1023);
  return s.init_result;
}
#endif

void SteamAPI_ManualDispatch_Init() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, "ManualDispatch_Init");
}

Pipe SteamAPI_GetHSteamPipe() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, "GetHSteamPipe");
  return kPipe;
}

void SteamAPI_ManualDispatch_RunFrame(Pipe pipe) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.pump_thread = calling_thread_name();
  log_call(s, "ManualDispatch_RunFrame " + std::to_string(pipe));
}

bool SteamAPI_ManualDispatch_GetNextCallback(Pipe pipe, Message* message) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string line = "ManualDispatch_GetNextCallback " + std::to_string(pipe);
  if (s.taken) line += " unreleased";
  if (s.queue.empty()) {
    log_call(s, line + " -> none");
    return false;
  }
  Queued next = std::move(s.queue.front());
  s.queue.pop_front();
  s.taken = std::make_unique<std::uint8_t[]>(next.data.size());
  std::memcpy(s.taken.get(), next.data.data(), next.data.size());
  *message =
      Message{7, next.callback_id, s.taken.get(), static_cast<std::int32_t>(next.data.size())};
  log_call(s, line + " -> " + std::to_string(next.callback_id));
  return true;
}

bool SteamAPI_ManualDispatch_GetAPICallResult(Pipe pipe, std::uint64_t call, void* result,
                                              int result_size, int expected_callback_id,
                                              bool* failed) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Fills the whole buffer, so a buffer smaller than stated shows up under AddressSanitizer.
  if (result_size > 0) std::memset(result, 0xAB, static_cast<std::size_t>(result_size));
  *failed = false;
  log_call(s, "ManualDispatch_GetAPICallResult " + std::to_string(pipe) + " " +
                  std::to_string(call) + " " + std::to_string(result_size) + " " +
                  std::to_string(expected_callback_id));
  return true;
}

void SteamAPI_ManualDispatch_FreeLastCallback(Pipe pipe) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, "ManualDispatch_FreeLastCallback " + std::to_string(pipe) +
                  (s.taken ? "" : " nothing-taken"));
  s.taken.reset();
}

void* SteamAPI_SteamUserStats_v013() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, "SteamUserStats_v013");
  return s.no_user_stats ? nullptr : &s.user_stats_token;
}

bool SteamAPI_ISteamUserStats_GetAchievement(void* stats, const char* name, bool* achieved) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, std::string("GetAchievement ") + name + interface_check(s, stats));
  if (s.failing_reads.count(name) != 0) return false;
  *achieved = s.unlocked.count(name) != 0;
  return true;
}

bool SteamAPI_ISteamUserStats_SetAchievement(void* stats, const char* name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, std::string("SetAchievement ") + name + interface_check(s, stats));
  if (s.failing_sets.count(name) != 0) return false;
  s.unlocked.insert(name);
  return true;
}

bool SteamAPI_ISteamUserStats_StoreStats(void* stats) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, "StoreStats" + interface_check(s, stats));
  return true;
}

void SteamAPI_Shutdown() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  log_call(s, "Shutdown");
}

// Control of the stand-in from tests.

void standin_reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.init_result = 0;
  s.unlocked.clear();
  s.failing_reads.clear();
  s.failing_sets.clear();
  s.queue.clear();
  s.calls.clear();
  s.log_file.clear();
  s.pump_thread.clear();
  s.no_user_stats = false;
}

void standin_set_no_user_stats(bool absent) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.no_user_stats = absent;
}

void standin_set_init_result(int result) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.init_result = result;
}

void standin_set_unlocked(const char* name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.unlocked.insert(name);
}

bool standin_is_unlocked(const char* name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.unlocked.count(name) != 0;
}

void standin_fail_read(const char* name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.failing_reads.insert(name);
}

void standin_fail_set(const char* name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.failing_sets.insert(name);
}

void standin_queue_callback(int callback_id, const void* data, int size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  s.queue.push_back({callback_id, std::vector<std::uint8_t>(bytes, bytes + size)});
}

// Copies the call log, one call per line, into `out` (at most `capacity` bytes, NUL included)
// and answers the length of the whole log.
std::size_t standin_calls(char* out, std::size_t capacity) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string text;
  for (const std::string& call : s.calls) text += call + '\n';
  if (capacity > 0) {
    std::size_t copied = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), copied);
    out[copied] = '\0';
  }
  return text.size();
}

// Copies the name of the thread that last ran a frame into `out` (16 bytes).
void standin_pump_thread(char* out) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::strncpy(out, s.pump_thread.c_str(), 15);
  out[15] = '\0';
}

}  // extern "C"
