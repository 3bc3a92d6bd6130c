#include "shell/thread.h"

#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>
#include <memory>

namespace cinderhold::shell {
namespace {

#ifdef _WIN32
// The system's own thread name (Windows 10 1607 and later; mingw-w64 does not declare it).
// winpthreads' names get lost: a thread that names itself before its creator's pthread_create has
// returned is not known to winpthreads yet.
void name_this_thread(const std::string& name) {
  using SetThreadDescription = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel == nullptr ? nullptr
                               : reinterpret_cast<SetThreadDescription>(reinterpret_cast<void*>(
                                     GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr) return;
  std::wstring wide(name.begin(), name.end());
  set(GetCurrentThread(), wide.c_str());
}
#endif

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
#ifdef _WIN32
  name_this_thread(start->name.substr(0, 15));
#else
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
#endif
  start->body();
  return nullptr;
}

// Starts the thread; answers an error text, empty on success.
std::string spawn(pthread_t& thread, const std::string& name, std::function<void()> body,
                  std::size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_size != 0) {
    if (int error = pthread_attr_setstacksize(&attributes, stack_size); error != 0) {
      pthread_attr_destroy(&attributes);
      return std::strerror(error);
    }
  }
  auto start = std::make_unique<Start>(Start{name, std::move(body)});
  int error = pthread_create(&thread, &attributes, thread_main, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::strerror(error);
  start.release();  // owned by the new thread now
  return {};
}

}  // namespace

std::string start_detached_thread(const std::string& name, std::function<void()> body,
                                  std::size_t stack_size) {
  pthread_t thread;
  std::string error = spawn(thread, name, std::move(body), stack_size);
  if (error.empty()) pthread_detach(thread);
  return error;
}

std::string run_on_thread(const std::string& name, std::function<void()> body,
                          std::size_t stack_size) {
  pthread_t thread;
  std::string error = spawn(thread, name, std::move(body), stack_size);
  if (error.empty()) pthread_join(thread, nullptr);
  return error;
}

}  // namespace cinderhold::shell
