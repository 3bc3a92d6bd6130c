#include "base/thread.h"

#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstring>
#include <memory>

namespace cinderhold::base {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
#ifdef _WIN32
  // Also the system's thread description, which debuggers and other modules of the process read.
  // Looked up at run time: older systems lack the function (and the headers declare none).
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  const std::wstring description(start->name.begin(), start->name.end());  // names are ASCII
  if (set_description != nullptr) set_description(GetCurrentThread(), description.c_str());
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

Status start_detached_thread(const std::string& name, std::function<void()> body,
                             std::size_t stack_size) {
  pthread_t thread;
  std::string error = spawn(thread, name, std::move(body), stack_size);
  if (!error.empty()) return Status::error(std::move(error));
  pthread_detach(thread);
  return Status::ok();
}

}  // namespace cinderhold::base
