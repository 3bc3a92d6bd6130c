// Opens a stand-in client library and drives it through its standin_* functions.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cinderhold::steam::testing {

// Opens a shared library at run time, looks up its control functions by name and wraps each
// pointer in a method that takes C++ types. The constructor opens the file, resolves every
// function and only then resets the library, so a StandIn whose construction succeeds has no null
// pointer to call. The script and the call log live in the library, not in the object: a second
// StandIn on the same file resets what the first one sees.
inline constexpr const char* kStandinLibrary = STEAM_STANDIN_LIBRARY;
inline constexpr const char* kPartialStandinLibrary = STEAM_STANDIN_PARTIAL_LIBRARY;

// The library stays loaded once opened, so its state lives as long as the process.
class StandIn {
 public:
  explicit StandIn(const char* file = kStandinLibrary) : library_(open(file)) {
    reset_ = find<void()>("standin_reset");
    set_init_result_ = find<void(int)>("standin_set_init_result");
    set_unlocked_ = find<void(const char*)>("standin_set_unlocked");
    is_unlocked_ = find<bool(const char*)>("standin_is_unlocked");
    fail_read_ = find<void(const char*)>("standin_fail_read");
    fail_set_ = find<void(const char*)>("standin_fail_set");
    queue_callback_ = find<void(int, const void*, int)>("standin_queue_callback");
    calls_ = find<std::size_t(char*, std::size_t)>("standin_calls");
    pump_thread_ = find<void(char*)>("standin_pump_thread");
    set_no_user_stats_ = find<void(bool)>("standin_set_no_user_stats");
    // The library may still be loaded from an earlier test, so its old script and log must go
    // before this one begins.
    reset_();
  }
#ifdef _WIN32
  // Never unloaded: the module stays pinned, as RTLD_NODELETE keeps it on Linux.
  ~StandIn() = default;
#else
  // Gives back only this object's reference; RTLD_NODELETE in open() keeps the code and its state
  // mapped even when the count falls to zero.
  ~StandIn() {
    dlclose(library_);
  }
#endif
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  void set_init_result(int result) {
    set_init_result_(result);
  }
  void set_unlocked(const std::string& name) {
    set_unlocked_(name.c_str());
  }
  bool is_unlocked(const std::string& name) {
    return is_unlocked_(name.c_str());
  }
  void fail_read(const std::string& name) {
    fail_read_(name.c_str());
  }
  void fail_set(const std::string& name) {
    fail_set_(name.c_str());
  }
  // The client offers no user-stats interface: its accessor answers null.
  void set_no_user_stats(bool absent) {
    set_no_user_stats_(absent);
  }
  void queue_callback(int callback_id, const std::vector<std::uint8_t>& data) {
    queue_callback_(callback_id, data.data(), static_cast<int>(data.size()));
  }

  // Every call so far, one entry per call.
  std::vector<std::string> calls() {
    std::string text;
    // The first call passes no buffer and only asks for the length. With 40 the buffer takes 41
    // bytes; should the next call answer 55, the loop tries again with 56.
    for (std::size_t length = calls_(nullptr, 0);;) {
      text.assign(length + 1, '\0');
      std::size_t copied = calls_(text.data(), text.size());
      if (copied <= length) {
        text.resize(copied);
        break;
      }
      length = copied;  // the log grew meanwhile
    }
    std::vector<std::string> lines;
    // Every entry, the last too, must end in a newline: "A\nB\n" gives "A" from 0 and "B" from 2,
    // then start is 4, the size, and no empty entry follows.
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  std::string pump_thread() {
    // The function is told no size, so it has to fit the name and its terminator in 16 bytes;
    // "steam-callbacks" takes 15 of them.
    char name[16] = "";
    pump_thread_(name);
    return name;
  }

 private:
#ifdef _WIN32
  static void* open(const char* file) {
    HMODULE module = LoadLibraryExA(file, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    HMODULE pinned = nullptr;
    if (module == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, file, &pinned)) {
      throw std::runtime_error("cannot load " + std::string(file) + ": error " +
                               std::to_string(GetLastError()));
    }
    return reinterpret_cast<void*>(module);
  }
  void* symbol(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library_), name));
  }
#else
  static void* open(const char* file) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) throw std::runtime_error(dlerror());
    return library;
  }
  void* symbol(const char* name) {
    return dlsym(library_, name);
  }
#endif

  // Function is a bare signature such as void(int). The cast checks nothing, so it must match the
  // library's definition exactly.
  template <class Function>
  Function* find(const char* name) {
    auto* function = reinterpret_cast<Function*>(symbol(name));
    if (function == nullptr) throw std::runtime_error(std::string("stand-in lacks ") + name);
    return function;
  }

  void* library_;
  void (*reset_)();
  void (*set_init_result_)(int);
  void (*set_unlocked_)(const char*);
  bool (*is_unlocked_)(const char*);
  void (*fail_read_)(const char*);
  void (*fail_set_)(const char*);
  void (*queue_callback_)(int, const void*, int);
  std::size_t (*calls_)(char*, std::size_t);
  void (*pump_thread_)(char*);
  void (*set_no_user_stats_)(bool);
};

}  // namespace cinderhold::steam::testing
