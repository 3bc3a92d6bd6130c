// The stand-in web engine: a WebView2Loader.dll for tests that implements the engine's interfaces
// (the SDK's WebView2.h) as a scripted engine. It renders nothing and runs no script; it records
// every call, raises the events a test (control.h) or a scenario (scenario.h) asks for, and keeps
// the engine's habits that the launcher must cope with: completion handlers run later from the UI
// thread's message queue (never inside the call that started them), events are raised on the UI
// thread, calls from other threads fail with RPC_E_WRONG_THREAD, strings handed out are
// CoTaskMemAlloc'd, the controller's view is a real child window painted in its default
// background colour, and an environment's browser process ends (BrowserProcessExited) once every
// view made from it is closed, or when it fails. The members it leaves out answer E_NOTIMPL and are
// logged as such (the stubs of unimplemented.h, written from the SDK's header).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "control.h"
#include "scenario.h"
#include "shell/webview2/com.h"
#include "shell/webview2/engine_interfaces.h"
#include "unimplemented.h"

namespace cinderhold::shell::webview2::standin {
namespace {

// Runs a scripted browser engine inside the launcher's process. The exported entries read the
// scenario, bind the task queue to the calling thread and post the completion handlers. The
// environment then makes controllers; a controller, its core view, its settings and its child
// window share one ViewState, where the launcher's calls leave their mark. The raise_ functions
// call the registered handlers with argument objects and go on through Deferrable once deferrals
// are done. run_navigation chains these steps and starts the page's actions, and ControlImpl
// reaches the same state through Tasks::on_ui.
constexpr UINT kRunTask = WM_APP + 1;
// What the core view and the controller answer after Close, through their refuse methods. Close
// itself and the remove_ methods do not use refuse and still work on a closed view.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
constexpr wchar_t kViewClass[] = L"CinderholdStandinView";
constexpr wchar_t kTaskClass[] = L"CinderholdStandinTasks";

// ---- Text ---------------------------------------------------------------------------------------

std::string utf8(const wchar_t* text) {
  // A null pointer and an empty string both give an empty result; optional_text keeps them apart
  // for the log.
  if (!text) return {};
  // With a length of -1 the size includes the terminator: "ab" gives 3, and the string gets 2
  // characters. A size of 0 (failure) or 1 (nothing but the terminator) ends as an empty string.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  // All `size` bytes are written; the last is the terminator and falls on the string's own closing
  // null.
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  // MultiByteToWideChar fails for a length of 0, so empty text is answered before the call.
  if (text.empty()) return {};
  // The length is passed explicitly, so this size has no terminator in it and needs no correction,
  // unlike the one in utf8.
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string optional_text(const wchar_t* text) {
  // The word null without quotes marks a missing argument, so the log tells it from an empty
  // string, which appears as a pair of quotes.
  return text ? quoted(utf8(text)) : "null";
}

// Who owns the engine's strings. Strings handed out through an out-parameter belong to the
// caller, who frees them with CoTaskMemFree; strings passed to a completion handler stay the
// engine's. The ledger watches the process's CoTaskMemFree calls (a malloc spy) to tell which
// handed-out strings were never freed and which lent ones the launcher freed.
class StringLedger final : public IMallocSpy {
 public:
  LPWSTR hand_out(const std::string& text) {
    // allocate runs before mutex_ is taken. Another thread inside CoTaskMemFree holds the
    // allocator's lock and waits for mutex_ in PreFree, so allocating with mutex_ held could leave
    // the two threads waiting for each other.
    LPWSTR copy = allocate(text);
    std::lock_guard lock(mutex_);
    // The text is kept beside the address so that a leak can be named by its content. An address
    // that is used again after a free starts a new entry, because PreFree removed the old one.
    if (copy) handed_out_[copy] = text;
    return copy;
  }
  // A copy of `text` for a handler to read during one call, freed by the engine afterwards.
  LPWSTR lend(const std::string& text) {
    LPWSTR copy = allocate(text);
    std::lock_guard lock(mutex_);
    // Kept apart from handed_out_, since a free by the launcher means the opposite here: expected
    // for a string handed out, a fault for one that was lent.
    if (copy) lent_[copy] = text;
    return copy;
  }
  void take_back(LPWSTR copy) {
    {
      // The entry goes before the memory does, so PreFree finds nothing and does not blame the
      // launcher for the engine's own free. The inner scope also gives up mutex_ in time, since
      // PreFree locks it on this same thread.
      std::lock_guard lock(mutex_);
      // A null copy from a failed allocation was never listed, so it ends here too.
      if (!lent_.erase(copy)) return;  // the launcher freed it already: a fault, noted
    }
    CoTaskMemFree(copy);
  }
  std::vector<std::string> faults() {
    std::lock_guard lock(mutex_);
    // A snapshot: a handed-out string that the launcher still holds at this moment is reported as
    // never freed, so the question makes sense once the launcher is done with its strings.
    std::vector<std::string> list = faults_;
    if (!watching_) list.push_back("the engine's strings are not watched (no malloc spy)");
    for (const auto& [copy, text] : handed_out_) list.push_back("never freed: " + quoted(text));
    return list;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    // lent_ is left alone. A reset can come while a handler is reading a lent string, and
    // take_back must still find the entry in order to free it.
    handed_out_.clear();
    faults_.clear();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, kIID_IUnknown) && !IsEqualIID(iid, IID_IMallocSpy)) return E_NOINTERFACE;
    *out = static_cast<IMallocSpy*>(this);
    return S_OK;
  }
  // Lives as long as the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* memory) override { return memory; }
  void* STDMETHODCALLTYPE PreFree(void* memory, BOOL) override {
    std::lock_guard lock(mutex_);
    // The spy sees each CoTaskMemFree in the process, so pointers that the engine never made pass
    // through here and match neither list. The pointer is answered unchanged, because the
    // allocator frees what this returns.
    if (handed_out_.erase(memory)) return memory;
    auto lent = lent_.find(memory);
    if (lent != lent_.end()) {
      faults_.push_back("freed by the launcher, though only lent to it: " + quoted(lent->second));
      // With the entry gone, take_back knows that the memory was freed and does not free it a
      // second time.
      lent_.erase(lent);
    }
    return memory;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* memory, SIZE_T size, void** out, BOOL) override {
    std::lock_guard lock(mutex_);
    handed_out_.erase(memory);  // reallocated: no longer the string handed out
    *out = memory;
    // Size and pointer go on unchanged; the allocator works with the values the spy gives back.
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* memory, BOOL) override { return memory; }
  void* STDMETHODCALLTYPE PreGetSize(void* memory, BOOL) override { return memory; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* memory, BOOL) override { return memory; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int allocated) override { return allocated; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

 private:
  LPWSTR allocate(const std::string& text) {
    // Outside mutex_: the allocator calls the spy with a lock of its own held.
    std::call_once(registered_, [this] {
      // Registered with the first allocation. COM accepts one spy per process; when it refuses
      // this one, watching_ stays false and faults() says so, instead of answering an empty list
      // that would read as a clean result.
      bool watching = SUCCEEDED(CoRegisterMallocSpy(this));
      std::lock_guard lock(mutex_);
      watching_ = watching;
    });
    std::wstring value = wide(text);
    // One more wide character than the text has, for the terminator that the copy below includes:
    // "ab" takes (2 + 1) * 2 = 6 bytes.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    if (copy) std::copy(value.c_str(), value.c_str() + value.size() + 1, copy);
    return copy;
  }

  std::once_flag registered_;
  std::mutex mutex_;
  bool watching_ = false;
  std::map<void*, std::string> handed_out_;
  std::map<void*, std::string> lent_;
  std::vector<std::string> faults_;
};

StringLedger& ledger() {
  // COM keeps the raw pointer to the spy, so the object has to outlast every later allocation in
  // the process.
  static StringLedger* ledger = std::make_unique<StringLedger>().release();  // see engine()
  return *ledger;
}

// A string handed out through an out-parameter: CoTaskMemAlloc'd, the caller frees it.
HRESULT hand_out(const std::string& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  LPWSTR copy = ledger().hand_out(text);
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

// Calls `invoke` with a string the engine lends for the call and frees afterwards.
template <class Invoke>
void with_lent(const std::string& text, Invoke invoke) {
  // The string lives only while `invoke` runs, so a handler that needs it later has to copy it.
  LPWSTR copy = ledger().lend(text);
  invoke(copy);
  ledger().take_back(copy);
}

// The copy takes a reference and detach passes it on, so the caller has one to release and the
// engine keeps its own. An empty pointer is handed out as null with S_OK, for example when no
// response was put.
template <class T>
HRESULT hand_out(const ComPtr<T>& object, T** out) {
  if (!out) return E_POINTER;
  *out = ComPtr<T>(object).detach();
  return S_OK;
}

// Names handlers, windows and responses in the log by address. The values change from run to run,
// so a test can compare them within one run but not with a fixed text.
std::string hex(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
  return text;
}

std::string hresult_text(HRESULT result) {
  char text[16];
  // The cast keeps a failure, which is negative as a signed number, at eight digits:
  // ERROR_FILE_NOT_FOUND as an HRESULT prints as 0x80070002.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// The decoded value of a JSON string literal; nothing for any other JSON value.
std::optional<std::string> json_string(const std::string& json) {
  // A single quote would pass as both the first and the last character, hence the check of the
  // length.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      out += json[i];
      continue;
    }
    // Steps onto the escaped character. If that is the closing quote, as in the three characters
    // quote, backslash, quote, the string has no end of its own and is refused.
    if (++i + 1 >= json.size()) return std::nullopt;
    switch (json[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        if (i + 4 >= json.size()) return std::nullopt;
        std::string digits = json.substr(i + 1, 4);
        char* end = nullptr;
        unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        // strtoul stops at the first character that is not a hex digit. With only three digits
        // before the closing quote it ends one short of the fourth position, and the value is
        // refused.
        if (end != digits.c_str() + 4) return std::nullopt;
        out += utf8(std::wstring(1, static_cast<wchar_t>(value)).c_str());
        i += 4;
        break;
      }
      default:
        // Any other escaped character stands for itself, which covers the quote, the backslash and
        // the slash.
        out += json[i];
    }
  }
  return out;
}

// ---- Call log -----------------------------------------------------------------------------------

class Log {
 public:
  void add(const std::string& line) {
    // One lock for the list and the file, so lines from several threads stand in the same order in
    // both.
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    // The file is looked up with the first line after the start or after clear, so the environment
    // variable counts as it stands then. Without a file the lines are kept in memory only.
    if (!file_opened_) open_file();
    if (file_ == INVALID_HANDLE_VALUE) return;
    // The process id tells apart the processes that write to the same file; lines() answers the
    // lines without it.
    std::string entry = std::to_string(GetCurrentProcessId()) + " " + line + "\n";
    DWORD written = 0;
    // The whole line goes out in one write to a handle opened for appending, so it lands at the
    // current end of the file even when another process wrote last.
    WriteFile(file_, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Empties the log; the file that CINDERHOLD_STANDIN_LOG names is looked up again.
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    file_opened_ = false;
  }

 private:
  // Appends, so that every process of a run (a second copy, a restart) writes to the same file.
  void open_file() {
    // Set before the attempt, so a file that cannot be opened is tried once and not again for each
    // line.
    file_opened_ = true;
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableW(L"CINDERHOLD_STANDIN_LOG", path, MAX_PATH * 2);
    // 0 means that the variable is not set. A result as large as the buffer is the size that would
    // have been needed, so the path in the buffer cannot be used.
    if (length == 0 || length >= MAX_PATH * 2) return;
    file_ = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool file_opened_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

Log& call_log() {
  static Log log;
  return log;
}

void record(const std::string& line) {
  call_log().add(line);
}

// What a member the stand-in leaves out (a stub of unimplemented.h) does: logged, E_NOTIMPL.
HRESULT not_implemented(const std::string& tag, const char* member) {
  record(tag + "." + member + "() -> E_NOTIMPL");
  return E_NOTIMPL;
}

// Atomic, because the launcher can release an object on a thread other than the UI thread.
std::atomic<int> live_count{0};

// A member of every stand-in COM object, so that tests see objects that were never released.
struct Alive {
  Alive() { ++live_count; }
  // A copy would lower the count at its end without having raised it.
  Alive(const Alive&) = delete;
  ~Alive() { --live_count; }
};

// ---- The UI thread's work queue ----------------------------------------------------------------

class Tasks {
 public:
  // Binds the queue to the calling thread (the UI thread) on first use.
  void bind() {
    // Later calls change nothing: the first thread to get here stays the UI thread for the rest of
    // the process, and a reset does not undo it.
    if (window_) return;
    ui_thread_ = GetCurrentThreadId();
    WNDCLASSEXW task_class{};
    task_class.cbSize = sizeof task_class;
    task_class.lpfnWndProc = &Tasks::procedure;
    task_class.hInstance = module();
    task_class.lpszClassName = kTaskClass;
    RegisterClassExW(&task_class);
    // A message-only window is never shown. Messages sent to a window, rather than to the bare
    // thread, are dispatched by any loop that runs on the thread, a dialog's included.
    window_ = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module(),
                              nullptr);
  }
  // Before bind no thread has been chosen, so whichever asks counts as the UI thread and on_ui
  // runs its task in place.
  bool on_ui_thread() const { return ui_thread_ == 0 || GetCurrentThreadId() == ui_thread_; }
  bool bound() const { return window_ != nullptr; }

  void post(std::function<void()> task) {
    {
      // Queued before the message is sent, since the UI thread may take the message at once. One
      // message stands for one task and run_next takes the oldest, so tasks start in the order
      // they were posted.
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    PostMessageW(window_, kRunTask, 0, 0);
  }
  // On the UI thread only.
  void after(int delay_ms, std::function<void()> task) {
    // Without a delay the task joins the ordinary queue, behind those already waiting.
    if (delay_ms <= 0) return post(std::move(task));
    // Counts up from 1, because 0 is what SetTimer answers for a failure and each waiting task
    // needs an id of its own.
    UINT_PTR id = ++timer_sequence_;
    {
      std::lock_guard lock(mutex_);
      timers_[id] = std::move(task);
    }
    SetTimer(window_, id, static_cast<UINT>(delay_ms), nullptr);
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    // A task leaves the queue before it runs, so the one running now is not counted, while
    // anything it posts is.
    return queue_.size() + timers_.size();
  }
  // Runs `task` on the UI thread and waits for it: at once when called there.
  template <class Fn>
  auto on_ui(Fn task) -> decltype(task()) {
    // On the UI thread the task has to run in place: posting it and waiting would block the very
    // thread that is to run it.
    if (on_ui_thread() || !window_) return task();
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    // std::function needs something that can be copied and a packaged_task can only be moved,
    // hence the shared pointer around it.
    auto shared = std::make_shared<decltype(packaged)>(std::move(packaged));
    post([shared] { (*shared)(); });
    // Blocks until the UI thread has pumped the message, so that thread must not be waiting for
    // this caller. Thanks to the wait a task may capture the caller's locals by reference, and an
    // exception thrown in it comes out here.
    return result.get();
  }

  static HMODULE module() {
    // Looks up the module that contains this code. Asking for the process's own module would name
    // the program instead of this library as the owner of the window classes. The reference count
    // stays as it was, so nothing has to be freed.
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&Tasks::procedure), &self);
    return self;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_next() {
    std::function<void()> task;
    {
      // The lock is given up before the task runs, since a task may post others and post takes the
      // same lock.
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  void run_timer(UINT_PTR id) {
    // A timer set with SetTimer repeats until it is killed, while each of these tasks is to run
    // once.
    KillTimer(window_, id);
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      auto found = timers_.find(id);
      // A WM_TIMER already in the message queue can still arrive after KillTimer; its task is gone
      // by then.
      if (found == timers_.end()) return;
      task = std::move(found->second);
      timers_.erase(found);
    }
    task();
  }

  DWORD ui_thread_ = 0;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR timer_sequence_ = 0;
};

Tasks& tasks() {
  static Tasks queue;
  return queue;
}

// Defined after tasks(), through which it finds the queue; a window procedure has no object of its
// own to work on.
LRESULT CALLBACK Tasks::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    tasks().run_next();
    return 0;
  }
  if (message == WM_TIMER) {
    tasks().run_timer(wparam);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Pumps the calling thread's messages until `done` or `max_ms` passed; whether `done`.
bool pump_until(const std::function<bool()>& done, int max_ms) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(max_ms);
  // Asked before any waiting, so a condition that already holds gives true even when max_ms is 0.
  while (!done()) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // Wakes for a new message, otherwise after 50 ms at the latest, so a condition that changes
    // without a message is noticed as well. Near the end the wait shrinks: with 20 ms left it is
    // 20 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE,
                              static_cast<DWORD>(std::min<ULONGLONG>(50, deadline - now)),
                              QS_ALLINPUT);
    MSG message;
    // Empties the message queue before `done` is asked again, so some messages may still be
    // handled after the condition came true.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

bool wrong_thread(const std::string& where) {
  // Writes the line for the log only; the caller has to return RPC_E_WRONG_THREAD itself.
  if (tasks().on_ui_thread()) return false;
  record(where + " -> RPC_E_WRONG_THREAD");
  return true;
}

// ---- State of one view --------------------------------------------------------------------------

class CoreView;

// A web-resource filter of a view. The plain form (AddWebResourceRequestedFilter, deprecated)
// hears the requests of the top-level document and of the frames of its origin only; the form
// with request source kinds (ICoreWebView2_22) hears every document's, iframes of other origins
// included, when its kinds include documents.
struct Filter {
  std::string uri;  // may hold '*' wildcards
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;  // the newer form only

  bool covers(const std::string& address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT asked,
              RequestFrom from) const {
    // A filter for one kind of resource hears that kind alone, while CONTEXT_ALL hears each of
    // them.
    if (context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && context != asked) return false;
    // With kinds given, the document bit decides and `from` plays no part. Without them a
    // cross-origin frame is refused even if the address pattern fits.
    bool heard = kinds ? (*kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0
                       : from != RequestFrom::kCrossOriginFrame;
    return heard && wildcard_match(uri, address);
  }
  // As ViewInfo::filters shows it.
  std::string text() const {
    std::string line = uri + " " + std::to_string(context);
    if (kinds) line += " kinds=" + std::to_string(static_cast<unsigned>(*kinds));
    return line;
  }
};

// One environment and its browser process. The process runs while a view made from the
// environment is open: it exits, after its resources (the user data folder among them) have been
// let go, once the last of those views is closed, or at once when it fails; then the environment
// raises BrowserProcessExited, from the message loop. A view made from the environment later
// binds a new browser process to it, whose end is raised again.
struct EnvironmentState {
  ~EnvironmentState() { end_browser(); }
  // A runtime without BrowserProcessExited (ICoreWebView2Environment5) leaves its host only the
  // browser process to wait for: there the stand-in starts a real one, a command interpreter
  // that waits on a pipe of the stand-in's, whose id the views answer.
  void start_browser() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!CreatePipe(&read_end, &browser_input, &inherited, 0)) return;
    SetHandleInformation(browser_input, HANDLE_FLAG_INHERIT, 0);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring program = std::wstring(system) + L"\\cmd.exe";
    std::wstring line = L"cmd.exe /q /k";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      browser = process.hProcess;
      browser_id = process.dwProcessId;
    }
    CloseHandle(read_end);
  }
  void end_browser() {
    if (browser != nullptr) {
      TerminateProcess(browser, 0);
      CloseHandle(browser);
      browser = nullptr;
    }
    if (browser_input != nullptr) CloseHandle(std::exchange(browser_input, nullptr));
  }

  int id = 0;
  int open_views = 0;
  bool exited = false;
  HANDLE browser = nullptr;
  HANDLE browser_input = nullptr;
  DWORD browser_id = 0;
  ICoreWebView2Environment* object = nullptr;  // while the environment object lives
  std::vector<std::pair<INT64, ComPtr<ICoreWebView2BrowserProcessExitedEventHandler>>>
      exited_handlers;
};

struct ViewState {
  ~ViewState() {
    // The window can still exist when the last reference to the state goes. Its pointer back is
    // cleared first: DestroyWindow sends WM_NCDESTROY, and view_procedure would otherwise write
    // into a state that is being destroyed.
    if (window && IsWindow(window)) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      // Windows lets only the thread that created a window destroy it. On another thread the
      // window is left standing, without a state to paint from.
      if (tasks().on_ui_thread()) DestroyWindow(window);
    }
  }
  std::string tag(const char* interface_name) const {
    return std::string(interface_name) + "[" + std::to_string(id) + "]";
  }
  std::vector<ComPtr<IUnknown>> handlers_of(const std::string& event) {
    // The copy holds references, so a handler may add or remove handlers, itself included, or
    // close the view during an event. Those already in the copy are still called.
    std::vector<ComPtr<IUnknown>> list;
    for (auto& [token, handler] : handlers[event]) list.push_back(handler);
    return list;
  }

  int id = 0;
  HWND parent = nullptr;
  HWND window = nullptr;
  bool closed = false;
  bool visible = true;
  // ContainsFullScreenElement: an element of the page fills the view.
  bool full_screen_element = false;
  RECT bounds{};
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};
  std::string source;
  Document document = Document::kNone;
  int document_serial = 0;
  // The view's session history: the addresses of the documents its navigations committed, oldest
  // first, and the entry it shows (HistoryStep).
  std::vector<std::string> history;
  std::size_t history_at = 0;
  UINT64 navigation_id = 0;
  std::map<std::string, bool> settings;
  std::vector<Filter> filters;
  std::vector<std::pair<std::string, std::string>> document_scripts;  // id, script
  std::vector<std::string> executed_scripts;
  std::vector<std::string> posted_messages;
  int focus_moves = 0;
  bool answers_22 = true;  // ICoreWebView2_22: false for an older runtime
  std::shared_ptr<EnvironmentState> environment;
  COREWEBVIEW2_COLOR initial_background{255, 255, 255, 255};
  int raising = 0;  // events of this view whose handlers are running now
  // By event name, then in order of registration, each handler with the token that removes it.
  std::map<std::string, std::vector<std::pair<INT64, ComPtr<IUnknown>>>> handlers;
  // A plain pointer on purpose: the core view holds this state, and a counted reference back would
  // keep both alive through each other.
  CoreView* core = nullptr;  // valid while the view object lives
};

LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null while the window is being created, because create_view stores the pointer only after
  // CreateWindowExW has returned, and null again once the state is gone.
  auto* view = reinterpret_cast<ViewState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      // A non-zero answer tells Windows that the background needs no erasing; the colour is filled
      // in under WM_PAINT.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC context = BeginPaint(window, &paint);
      // A transparent background fills nothing, but BeginPaint and EndPaint still have to run:
      // without them the area stays invalid and WM_PAINT keeps coming.
      if (view && view->background.A != 0) {
        HBRUSH brush =
            CreateSolidBrush(RGB(view->background.R, view->background.G, view->background.B));
        FillRect(context, &paint.rcPaint, brush);
        DeleteObject(brush);
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_NCDESTROY:
      // Also reached when the parent is destroyed and takes its children along. Later calls such
      // as put_Bounds then find null and leave the window out.
      if (view) view->window = nullptr;
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ---- Header collections -------------------------------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

bool same_name(const std::string& a, const std::string& b) {
  // Compared without regard to case and by ordinal rules, not those of the user's language, so
  // Content-Type equals content-type. Different lengths answer false before anything is converted.
  return a.size() == b.size() &&
         CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

class HeadersIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  // Owns its own copy of the list, so changes made to a collection later do not reach an iterator
  // already handed out.
  explicit HeadersIterator(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (!name || !value) return E_POINTER;
    // Behind the last header there is nothing to hand out; callers ask get_HasCurrentHeader first.
    if (index_ >= headers_.size()) return E_UNEXPECTED;
    HRESULT result = hand_out(headers_[index_].first, name);
    if (FAILED(result)) return result;
    return hand_out(headers_[index_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = index_ < headers_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (!has_next) return E_POINTER;
    // Stops at the end however often it is called. With a single header the first call already
    // answers FALSE.
    if (index_ < headers_.size()) ++index_;
    *has_next = index_ < headers_.size();
    return S_OK;
  }

 private:
  Alive alive_;
  Headers headers_;
  std::size_t index_ = 0;
};

HRESULT iterate(Headers headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
  return hand_out(
      make_com<HeadersIterator, ICoreWebView2HttpHeadersCollectionIterator>(std::move(headers)),
      out);
}

// Keeps the order and the repeats: GetHeader takes the first entry, GetHeaders gives them all, and
// an empty list means that the name is absent.
Headers matching(const Headers& headers, const std::string& name) {
  Headers found;
  for (const auto& header : headers) {
    if (same_name(header.first, name)) found.push_back(header);
  }
  return found;
}

class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    Headers found = matching(headers_, utf8(name));
    // A missing header is an error here, while GetHeaders answers an iterator without entries.
    if (found.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return hand_out(found.front().second, value);
  }
  HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    return iterate(matching(headers_, utf8(name)), iterator);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (!contains) return E_POINTER;
    *contains = !matching(headers_, utf8(name)).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    record("ICoreWebView2HttpRequestHeaders.SetHeader(" + optional_text(name) + ", " +
           optional_text(value) + ")");
    // Removes every header of the name before adding the new one, so exactly one is left, and it
    // now stands at the end.
    std::erase_if(headers_,
                  [&](const auto& header) { return same_name(header.first, utf8(name)); });
    headers_.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    record("ICoreWebView2HttpRequestHeaders.RemoveHeader(" + optional_text(name) + ")");
    // A name that is not there removes nothing, and the call still succeeds.
    std::erase_if(headers_,
                  [&](const auto& header) { return same_name(header.first, utf8(name)); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    return iterate(headers_, iterator);
  }

 private:
  Alive alive_;
  Headers headers_;
};

class ResponseHeaders final : public ComObject<ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(Headers headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    record("ICoreWebView2HttpResponseHeaders.AppendHeader(" + optional_text(name) + ", " +
           optional_text(value) + ")");
    // Adds beside headers of the same name, unlike SetHeader on a request: two Set-Cookie headers
    // both stay.
    headers_.emplace_back(utf8(name), utf8(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (!contains) return E_POINTER;
    *contains = !matching(headers_, utf8(name)).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    Headers found = matching(headers_, utf8(name));
    if (found.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return hand_out(found.front().second, value);
  }
  HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    return iterate(matching(headers_, utf8(name)), iterator);
  }
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    return iterate(headers_, iterator);
  }

 private:
  Alive alive_;
  Headers headers_;
};

// ---- Web resources ------------------------------------------------------------------------------

class Request final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method)
      : uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(make_com<RequestHeaders, ICoreWebView2HttpRequestHeaders>(Headers{})) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    record("ICoreWebView2WebResourceRequest.put_Uri(" + optional_text(uri) + ")");
    // get_Uri answers the new address from now on, but the choice of filter was made before and is
    // not made again.
    uri_ = utf8(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return hand_out(method_, method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    record("ICoreWebView2WebResourceRequest.put_Method(" + optional_text(method) + ")");
    method_ = utf8(method);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = nullptr;  // no request body
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override {
    // Logged and not kept: get_Content goes on answering null.
    record("ICoreWebView2WebResourceRequest.put_Content(...)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return hand_out(headers_, headers);
  }

 private:
  Alive alive_;
  std::string uri_;
  std::string method_;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers_;
};

class Response final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, Headers headers)
      : content_(ComPtr<IStream>::retain(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(make_com<ResponseHeaders, ICoreWebView2HttpResponseHeaders>(std::move(headers))) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    // The very stream the launcher gave, at the position where it stands; it is neither copied nor
    // rewound.
    return hand_out(content_, content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    record("ICoreWebView2WebResourceResponse.put_Content(...)");
    content_ = ComPtr<IStream>::retain(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    return hand_out(headers_, headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    record("ICoreWebView2WebResourceResponse.put_StatusCode(" + std::to_string(status) + ")");
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return hand_out(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    record("ICoreWebView2WebResourceResponse.put_ReasonPhrase(" + optional_text(reason) + ")");
    reason_ = utf8(reason);
    return S_OK;
  }

 private:
  Alive alive_;
  ComPtr<IStream> content_;
  int status_;
  std::string reason_;
  ComPtr<ICoreWebView2HttpResponseHeaders> headers_;
};

// What a response put by the launcher says, read through its public interface as the engine would.
WebResourceAnswer read_response(ICoreWebView2WebResourceResponse* response) {
  WebResourceAnswer answer;
  // With no response put, `answered` stays false, which callers tell apart from a response with an
  // empty body.
  if (!response) return answer;
  answer.answered = true;
  response->get_StatusCode(&answer.status);
  LPWSTR reason = nullptr;
  if (SUCCEEDED(response->get_ReasonPhrase(&reason))) answer.reason = utf8(reason);
  // The string belongs to the reader, also for the ledger, which would otherwise report it as
  // never freed. CoTaskMemFree accepts null, so a failed call needs no branch.
  CoTaskMemFree(reason);
  ComPtr<ICoreWebView2HttpResponseHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (SUCCEEDED(response->get_Headers(headers.put())) && headers &&
      SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
    BOOL has = FALSE;
    // Asked at each turn, the first included, so a response without headers never gets to
    // GetCurrentHeader.
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr, value = nullptr;
      if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value))) {
        answer.headers.emplace_back(utf8(name), utf8(value));
      }
      CoTaskMemFree(name);
      CoTaskMemFree(value);
      // Moves on even if the header could not be read; otherwise the loop would stay on it for
      // good.
      iterator->MoveNext(&has);
    }
  }
  ComPtr<IStream> content;
  // A response without a stream leaves the body empty.
  if (SUCCEEDED(response->get_Content(content.put())) && content) {
    char buffer[4096];
    ULONG read = 0;
    // A successful read of 0 bytes marks the end. A body of 10000 bytes comes as 4096, 4096 and
    // 1808 when the stream fills each read. Reading moves the stream's position, so the same
    // response read again would give an empty body.
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) {
      answer.body.append(buffer, read);
    }
  }
  return answer;
}

// ---- Event arguments ----------------------------------------------------------------------------

class Deferral final : public ComObject<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> on_complete) : on_complete_(std::move(on_complete)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    record("ICoreWebView2Deferral.Complete()");
    // Only the first Complete counts: it takes the callback away, and a further call answers
    // E_UNEXPECTED.
    if (!on_complete_) return E_UNEXPECTED;
    // Posted rather than called, so the event goes on from the message queue and not inside the
    // launcher's call of Complete.
    tasks().post(std::exchange(on_complete_, nullptr));
    return S_OK;
  }

 private:
  Alive alive_;
  std::function<void()> on_complete_;
};

// Shared by the event arguments that hand out a deferral: whether one is outstanding, and the
// continuation of the event once the handlers are done with it.
class Deferrable {
 public:
  HRESULT take(ICoreWebView2Deferral** out, const char* where) {
    record(std::string(where) + ".GetDeferral()");
    if (!out) return E_POINTER;
    // Each deferral holds the event back on its own: with two taken the count goes 2, 1, 0, and
    // the event goes on at 0.
    ++outstanding_;
    // The launcher may keep a deferral longer than the arguments live. The weak reference shows
    // whether `self` still exists before the posted callback touches it.
    auto weak = std::weak_ptr<int>(token_);
    auto* self = this;
    return hand_out(make_com<Deferral, ICoreWebView2Deferral>([weak, self] {
                      if (weak.expired()) return;
                      // The continuation is moved out of then_ as it is called. It holds a
                      // reference to these arguments, so leaving it there would keep them alive
                      // through themselves.
                      if (--self->outstanding_ == 0 && self->then_)
                        std::exchange(self->then_, nullptr)();
                    }),
                    out);
  }
  // Runs `then` now when no deferral is outstanding, else once the last one completes.
  void finish(std::function<void()> then) {
    // With nothing outstanding the continuation runs inside this call, before the raise_ function
    // returns. Otherwise it waits in then_, and a deferral that is never completed keeps the
    // arguments alive, which live_objects shows.
    if (outstanding_ == 0) return then();
    then_ = std::move(then);
  }
  bool done() const { return outstanding_ == 0; }

 private:
  // The value means nothing; the token lives exactly as long as this object, and that is what the
  // weak references ask about.
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
  int outstanding_ = 0;
  std::function<void()> then_;
};

// Whether the scenario's runtime lacks `interface_name` (its "runtime lacks").
bool engine_lacks(const std::string& interface_name);

// The arguments of a navigation's start, with its kind (ICoreWebView2NavigationStartingEventArgs3),
// which an older runtime's (the scenario's "runtime lacks") do not answer.
class NavigationStartingArgs final
    : public ComObject<Unimplemented<ICoreWebView2NavigationStartingEventArgs3>> {
 public:
  NavigationStartingArgs(std::string uri, bool user_initiated, bool redirected, UINT64 id,
                         COREWEBVIEW2_NAVIGATION_KIND kind)
      : uri_(std::move(uri)),
        user_initiated_(user_initiated),
        redirected_(redirected),
        id_(id),
        kind_(kind) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs3) &&
        engine_lacks("ICoreWebView2NavigationStartingEventArgs3")) {
      if (out) *out = nullptr;
      record(std::string(kTag) +
             ".QueryInterface(ICoreWebView2NavigationStartingEventArgs3) -> E_NOINTERFACE (an "
             "older runtime)");
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    return get(value, user_initiated_);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    return get(value, redirected_);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    return hand_out(make_com<RequestHeaders, ICoreWebView2HttpRequestHeaders>(Headers{}), headers);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return get(cancel, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    record("ICoreWebView2NavigationStartingEventArgs.put_Cancel(" + std::to_string(cancel) + ")");
    cancel_ = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  static constexpr char kTag[] = "ICoreWebView2NavigationStartingEventArgs";
  HRESULT unimplemented(const char* member) override { return not_implemented(kTag, member); }
  static HRESULT get(BOOL* out, bool value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  Alive alive_;
  std::string uri_;
  bool user_initiated_, redirected_;
  UINT64 id_;
  COREWEBVIEW2_NAVIGATION_KIND kind_;
  bool cancel_ = false;
};

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  // Without `status_told` (an older runtime) the arguments answer no ...EventArgs2.
  NavigationCompletedArgs(bool success, int status, UINT64 id, int http_status, bool status_told)
      : success_(success),
        status_(status),
        id_(id),
        http_status_(http_status),
        status_told_(status_told) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!status_told_ && IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs2)) {
      if (out) *out = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    if (!success) return E_POINTER;
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  // The status of the host's answer; 0 when none came.
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = http_status_;
    return S_OK;
  }

 private:
  Alive alive_;
  bool success_;
  int status_;
  UINT64 id_;
  int http_status_;
  bool status_told_;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(bool error_page, UINT64 id) : error_page_(error_page), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
    if (!error_page) return E_POINTER;
    *error_page = error_page_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  Alive alive_;
  bool error_page_;
  UINT64 id_;
};

class NewWindowArgs final
    : public ComObject<Unimplemented<ICoreWebView2NewWindowRequestedEventArgs>>,
      public Deferrable {
 public:
  NewWindowArgs(std::string uri, bool user_initiated)
      : uri_(std::move(uri)), user_initiated_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
    record("ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow(" + hex(view) + ")");
    new_window_ = ComPtr<ICoreWebView2>::retain(view);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override {
    return hand_out(new_window_, view);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    record("ICoreWebView2NewWindowRequestedEventArgs.put_Handled(" + std::to_string(handled) + ")");
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return take(deferral, "ICoreWebView2NewWindowRequestedEventArgs");
  }
  // Giving a view for the new window counts as handling it, even without put_Handled.
  bool handled() const { return handled_ || new_window_; }

 private:
  HRESULT unimplemented(const char* member) override {
    return not_implemented("ICoreWebView2NewWindowRequestedEventArgs", member);
  }

  Alive alive_;
  std::string uri_;
  bool user_initiated_;
  bool handled_ = false;
  ComPtr<ICoreWebView2> new_window_;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::string source, std::string json)
      : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return hand_out(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return hand_out(json_, json);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    auto value = json_string(json_);
    // Only a JSON string has a plain text. A quoted "hi" gives hi without the quotes, while an
    // object or the number 7 gives E_INVALIDARG and null.
    if (!value) return E_INVALIDARG;
    return hand_out(*value, text);
  }

 private:
  Alive alive_;
  std::string source_;
  std::string json_;
};

class WebResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs>,
                              public Deferrable {
 public:
  WebResourceArgs(std::string uri, std::string method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(
            make_com<Request, ICoreWebView2WebResourceRequest>(std::move(uri), std::move(method))),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return hand_out(request_, request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return hand_out(response_, response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    record("ICoreWebView2WebResourceRequestedEventArgs.put_Response(" + hex(response) + ")");
    // A later response replaces an earlier one; the one in place when the deferrals are done is
    // read.
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::retain(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return take(deferral, "ICoreWebView2WebResourceRequestedEventArgs");
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }
  // Borrowed: the pointer is good only as long as the arguments hold it.
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  Alive alive_;
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  Alive alive_;
  int kind_;
};

class DownloadOperation final : public ComObject<Unimplemented<ICoreWebView2DownloadOperation>> {
 public:
  // The address is the one thing a download can tell here; its other members end in the logged
  // E_NOTIMPL stub below.
  explicit DownloadOperation(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }

 private:
  HRESULT unimplemented(const char* member) override {
    return not_implemented("ICoreWebView2DownloadOperation", member);
  }

  Alive alive_;
  std::string uri_;
};

class DownloadStartingArgs final
    : public ComObject<Unimplemented<ICoreWebView2DownloadStartingEventArgs>>,
      public Deferrable {
 public:
  // Made together with the event, so each get_DownloadOperation hands out the same object.
  explicit DownloadStartingArgs(std::string uri)
      : operation_(make_com<DownloadOperation, ICoreWebView2DownloadOperation>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    return hand_out(operation_, operation);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    record("ICoreWebView2DownloadStartingEventArgs.put_Cancel(" + std::to_string(cancel) + ")");
    answer_.cancelled = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = answer_.cancelled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    record("ICoreWebView2DownloadStartingEventArgs.put_Handled(" + std::to_string(handled) + ")");
    answer_.handled = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = answer_.handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return take(deferral, "ICoreWebView2DownloadStartingEventArgs");
  }
  const DownloadAnswer& answer() const { return answer_; }

 private:
  HRESULT unimplemented(const char* member) override {
    return not_implemented("ICoreWebView2DownloadStartingEventArgs", member);
  }

  Alive alive_;
  ComPtr<ICoreWebView2DownloadOperation> operation_;
  DownloadAnswer answer_;
};

class PermissionRequestedArgs final
    : public ComObject<Unimplemented<ICoreWebView2PermissionRequestedEventArgs3>>,
      public Deferrable {
 public:
  PermissionRequestedArgs(std::string uri, int kind, bool user_initiated)
      : uri_(std::move(uri)), kind_(kind), user_initiated_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return hand_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = user_initiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    record("ICoreWebView2PermissionRequestedEventArgs.put_State(" + std::to_string(state) + ")");
    // Stays at 0, the engine's default, when no handler puts a state; raise_permission_requested
    // then logs that the engine would prompt.
    answer_.state = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    if (!state) return E_POINTER;
    *state = static_cast<COREWEBVIEW2_PERMISSION_STATE>(answer_.state);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
    // Logged under the name of the first version of the interface although a later one added the
    // member, so a test looks for one name throughout.
    record("ICoreWebView2PermissionRequestedEventArgs.put_SavesInProfile(" + std::to_string(value) +
           ")");
    answer_.saves_in_profile = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = answer_.saves_in_profile;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    return take(deferral, "ICoreWebView2PermissionRequestedEventArgs");
  }
  const PermissionAnswer& answer() const { return answer_; }

 private:
  HRESULT unimplemented(const char* member) override {
    return not_implemented("ICoreWebView2PermissionRequestedEventArgs", member);
  }

  Alive alive_;
  std::string uri_;
  int kind_;
  bool user_initiated_;
  PermissionAnswer answer_;
};

// ---- The engine ---------------------------------------------------------------------------------

struct Registered {
  // The engine's own references: a view and its controller stay alive until reset, even when the
  // launcher has released them or closed the view.
  std::shared_ptr<ViewState> state;
  ComPtr<ICoreWebView2Controller> controller;
};

struct Engine {
  std::vector<Registered> views;
  int next_view_id = 0;
  int next_environment_id = 0;
  // Counts the resets: work posted before one finds a newer epoch and does nothing.
  int epoch = 0;
  // Creations asked for since the last reset, for the scenario's "fail ... times <n>".
  int environment_attempts = 0;
  int controller_attempts = 0;
  // The launcher's handlers (completion and event handlers) running now, on the UI thread.
  int handlers_running = 0;
  // This counter and the one for script ids run on through a reset, so a token or id from before
  // it cannot match a later one.
  INT64 next_token = 0;
  int next_script_id = 0;
  // Empty until somebody asks for it. From then on the same scenario serves each call until
  // set_scenario or reset puts something else in its place.
  std::optional<Scenario> scenario;
  std::wstring scenario_file;  // where the scenario came from; empty: set by a test
  std::set<int> done_once;     // lines of "once" actions done, for a scenario set by a test
  std::map<std::string, std::string> folder_arguments;  // user data folder -> browser arguments

  // The scenario set by a test, else the one CINDERHOLD_STANDIN_SCENARIO names (read once).
  const Scenario* current_scenario(std::string& error) {
    // The pointer leads into this member, so it is good only until the scenario is replaced or
    // reset.
    if (scenario) return &*scenario;
    wchar_t path[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableW(L"CINDERHOLD_STANDIN_SCENARIO", path, MAX_PATH * 2);
    // An empty scenario is stored, not just answered, so the variable is not looked at again
    // before the next reset.
    if (length == 0 || length >= MAX_PATH * 2) return &scenario.emplace();
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // The scenario stays unset after a failure, here and in the parsing below, so the next call
    // tries the file again.
    if (file == INVALID_HANDLE_VALUE) {
      error = "cannot open the scenario " + utf8(path);
      return nullptr;
    }
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
      text.append(buffer, read);
    CloseHandle(file);
    auto parsed = parse_scenario(text, error);
    if (!parsed) return nullptr;
    scenario_file = path;
    return &scenario.emplace(std::move(*parsed));
  }
  // Whether the "once" action of scenario line `line` is this call's to do: for a scenario file,
  // the first process to come to it makes the file "<scenario>.once-<line>" beside it.
  bool claim_once(int line) {
    // insert tells whether the line is new to the set: true for the first call, false for those
    // after it.
    if (scenario_file.empty()) return done_once.insert(line).second;
    const std::wstring marker = scenario_file + L".once-" + std::to_wstring(line);
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }
  const Scenario& scenario_or_empty() {
    std::string error;
    // Stands in for a scenario that cannot be read. The error text is dropped here;
    // create_environment and available_version are the places that report it.
    static const Scenario kEmpty;
    const Scenario* found = current_scenario(error);
    return found ? *found : kEmpty;
  }
};

// Never destroyed: at the end of the process its views would release the launcher's handlers
// and destroy windows from inside the library's unloading, after the launcher's own objects are
// gone. The process's end takes it whole.
Engine& engine() {
  static Engine* state = std::make_unique<Engine>().release();
  return *state;
}

bool engine_lacks(const std::string& interface_name) {
  return engine().scenario_or_empty().lacks(interface_name);
}

// Marks one of the launcher's handlers as running (Control::handlers_running).
class HandlerRunning {
 public:
  // A count and not a flag, because a handler that pumps messages can let another one start: the
  // number is then 2 and falls back step by step.
  HandlerRunning() { ++engine().handlers_running; }
  ~HandlerRunning() { --engine().handlers_running; }
  HandlerRunning(const HandlerRunning&) = delete;
  HandlerRunning& operator=(const HandlerRunning&) = delete;
};

// The failure the scenario gives creation attempt `attempt` (1, 2, ...): `error` for every
// attempt when `failures` is 0, else for the first `failures`; S_OK otherwise.
HRESULT scripted_failure(long error, int failures, int attempt) {
  // With `failures` at 2, attempts 1 and 2 get the error and attempt 3 gets S_OK. A value that is
  // no failure code never counts as a failure.
  if (!FAILED(error) || (failures > 0 && attempt > failures)) return S_OK;
  return error;
}

template <class Handler>
std::vector<ComPtr<Handler>> handlers(ViewState& view, const std::string& event) {
  std::vector<ComPtr<Handler>> list;
  for (auto& handler : view.handlers_of(event)) {
    // The map keeps plain IUnknown pointers, so nothing checks this cast. It holds because the
    // add_ methods file one handler type under each event name; `event` and Handler have to be
    // named as a matching pair.
    list.push_back(ComPtr<Handler>::retain(static_cast<Handler*>(handler.get())));
  }
  return list;
}

// Declared ahead, because it needs the complete CoreView, which comes further down.
ICoreWebView2* sender_of(ViewState& view);

// Marks a view as running the launcher's handlers of one of its events. The engine's view is
// not torn down from inside its own event handlers: a Close() there is recorded as a fault.
class InHandlers {
 public:
  // Works on a reference, so whoever raises an event has to keep the view's state alive until the
  // handlers are done.
  explicit InHandlers(ViewState& view) : view_(view) { ++view_.raising; }
  ~InHandlers() { --view_.raising; }
  InHandlers(const InHandlers&) = delete;
  InHandlers& operator=(const InHandlers&) = delete;

 private:
  ViewState& view_;
  // A member, so the count for the view and the one for the engine rise and fall together.
  HandlerRunning running_;
};

bool raise_navigation_starting(
    ViewState& view, const std::string& event, const std::string& uri, bool user_initiated,
    bool redirected, UINT64 id,
    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT) {
  std::string name = "event " + event + "[" + std::to_string(view.id) + "]";
  record(name + "(" + quoted(uri) + ", user_initiated=" + std::to_string(user_initiated) +
         ", redirected=" + std::to_string(redirected) + ", kind=" + std::to_string(kind) + ")");
  auto args = make_com<NavigationStartingArgs>(uri, user_initiated, redirected, id, kind);
  InHandlers in_handlers(view);
  for (auto& handler : handlers<ICoreWebView2NavigationStartingEventHandler>(view, event)) {
    handler->Invoke(sender_of(view), args.get());
  }
  record(name + " -> cancel=" + std::to_string(args->cancelled()));
  return args->cancelled();
}

void document_loaded(const std::shared_ptr<ViewState>& view, const std::string& uri);

// Whether a failed navigation still shows what the host answered: an error status (the engine
// calls 4xx and 5xx answers failures), or an answer asking for credentials that were not given.
bool shows_host_answer(int status, int http_status) {
  // A 404 or 503 comes with a page of the host. When no answer came the HTTP status is 0, and only
  // the two authentication statuses below can still make this true.
  return http_status >= 400 ||
         status == COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED ||
         status == COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED;
}

// What the view shows once a navigation of its top-level document has ended. A failed one (not a
// cancelled one) replaces the document, as the engine does: with the host's answer where one came
// (shows_host_answer), else with the engine's error page, or, where the built-in error page is
// switched off, with an empty document. Either way the old page is gone and its scripted actions
// no longer run; the source stays the address that failed.
void document_after_navigation(ViewState& view, bool success, int status, int http_status) {
  // The serial is left alone on success: in run_navigation, document_loaded raises it when it
  // schedules the new page's actions. A success fired by a test alone therefore leaves the actions
  // of the shown page in force.
  if (success) {
    view.document = Document::kPage;
    return;
  }
  // Nothing was replaced, so the old document stays and its actions go on.
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return;
  // From here on, the actions scheduled for the old document find another number and drop out.
  ++view.document_serial;
  if (shows_host_answer(status, http_status)) {
    view.document = Document::kPage;
    return;
  }
  // A setting that was never put counts as on, which leads to the engine's error page.
  auto error_page = view.settings.find("IsBuiltInErrorPageEnabled");
  const bool blank = error_page != view.settings.end() && !error_page->second;
  view.document = blank ? Document::kBlank : Document::kErrorPage;
  record("standin: view " + std::to_string(view.id) + " shows " +
         (blank ? "an empty document" : "the engine's error page") + " for " + quoted(view.source));
}

void raise_navigation_completed(const std::shared_ptr<ViewState>& view, bool success, int status,
                                UINT64 id, int http_status) {
  record("event NavigationCompleted[" + std::to_string(view->id) +
         "](success=" + std::to_string(success) + ", web_error_status=" + std::to_string(status) +
         ", navigation_id=" + std::to_string(id) + ", http_status=" + std::to_string(http_status) +
         ")");
  auto args = make_com<NavigationCompletedArgs>(
      success, status, id, http_status, !engine().scenario_or_empty().runtime_before_http_status);
  InHandlers in_handlers(*view);
  for (auto& handler :
       handlers<ICoreWebView2NavigationCompletedEventHandler>(*view, "NavigationCompleted")) {
    handler->Invoke(sender_of(*view), args.get());
  }
}

// The document of navigation `id` begins to show: the host's answer, or the engine's error page
// (also the empty one that shows with the built-in error page off).
void raise_content_loading(const std::shared_ptr<ViewState>& view, bool error_page, UINT64 id) {
  record("event ContentLoading[" + std::to_string(view->id) + "](error_page=" +
         std::to_string(error_page) + ", navigation_id=" + std::to_string(id) + ")");
  auto args = make_com<ContentLoadingArgs>(error_page, id);
  InHandlers in_handlers(*view);
  for (auto& handler : handlers<ICoreWebView2ContentLoadingEventHandler>(*view, "ContentLoading")) {
    handler->Invoke(sender_of(*view), args.get());
  }
}

// How the log names where a request came from: nothing for the page itself.
std::string source_text(RequestFrom from) {
  return from == RequestFrom::kCrossOriginFrame ? ", from a cross-origin frame" : "";
}

// Raises web-resource-requested and calls `then` with the answer once the handlers (and their
// deferrals) are done.
void request_resource(const std::shared_ptr<ViewState>& view, const std::string& uri,
                      const std::string& method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      RequestFrom from, std::function<void(const WebResourceAnswer&)> then) {
  std::string name = "event WebResourceRequested[" + std::to_string(view->id) + "]";
  record(name + "(" + quoted(method) + ", " + quoted(uri) + ", context=" + std::to_string(context) +
         source_text(from) + ")");
  auto args = make_com<WebResourceArgs>(uri, method, context);
  // Lasts until this function returns. A deferral may still be outstanding then, but only handlers
  // that are actually on the stack count as running.
  InHandlers in_handlers(*view);
  for (auto& handler :
       handlers<ICoreWebView2WebResourceRequestedEventHandler>(*view, "WebResourceRequested")) {
    handler->Invoke(sender_of(*view), args.get());
  }
  // The continuation holds the arguments, as a deferral may be completed long after this function
  // has returned. The response is read only then, because the launcher may put it at any time
  // before completing.
  args->finish([args, name, then] {
    WebResourceAnswer answer = read_response(args->response());
    record(name + " -> " +
           (answer.answered ? std::to_string(answer.status) + " " + quoted(answer.reason) + ", " +
                                  std::to_string(answer.headers.size()) + " headers, " +
                                  std::to_string(answer.body.size()) + " bytes"
                            : std::string("no response")));
    then(answer);
  });
}

// The kind of resource an address asks for, from its extension, as the page would request it.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& uri) {
  // Query and fragment go first, so that a dot in them is not taken for an extension:
  // play.js?v=1.2 asks for a script.
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                              ? std::string()
                              : path.substr(dot + 1);
  if (extension == "css") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (extension == "js") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (extension == "png" || extension == "jpg" || extension == "svg" || extension == "ico") {
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  }
  if (extension == "wav" || extension == "mp3" || extension == "ogg") {
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA;
  }
  // Also the answer for .html and for extensions not listed above, such as .json.
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
}

// Whether a filter of the view covers this request: the engine asks the launcher for nothing else.
bool filtered(const ViewState& view, const std::string& uri,
              COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, RequestFrom from) {
  // One fitting filter is enough, and a view without filters has none to fit.
  return std::any_of(view.filters.begin(), view.filters.end(),
                     [&](const Filter& filter) { return filter.covers(uri, context, from); });
}

// A navigation of the top-level document, the way the engine runs one: navigation-starting; the
// document from a web-resource handler when a filter covers the address (its answer decides the
// outcome), from "the network" otherwise (success unless the scenario says it fails);
// navigation-completed; then the page's scripted actions.
void raise_download_starting(ViewState& view, const std::string& uri,
                             std::function<void(DownloadAnswer)> then);

// How a navigation of the top-level document moves through the view's history once its document
// commits, and so the kind its navigation-starting tells. A cancelled navigation, or one that
// became a download, leaves the history as it was.
enum class HistoryStep {
  kNewEntry,  // Navigate(), a link: a new entry after the current one, dropping those after it
  kReplace,   // location.replace(): the new document takes the current entry's place
  kReload,    // Reload(): the current entry again
  kBack,      // back to the entry before the current one (the page, or the mouse's back button)
};

COREWEBVIEW2_NAVIGATION_KIND kind_of(HistoryStep step) {
  switch (step) {
    case HistoryStep::kReload:
      return COREWEBVIEW2_NAVIGATION_KIND_RELOAD;
    case HistoryStep::kBack:
      return COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
    default:
      return COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  }
}

void commit_to_history(ViewState& view, const std::string& uri, HistoryStep step) {
  if (view.history.empty()) {
    view.history.push_back(uri);
    view.history_at = 0;
    return;
  }
  switch (step) {
    case HistoryStep::kNewEntry:
      view.history.resize(view.history_at + 1);
      view.history.push_back(uri);
      view.history_at = view.history.size() - 1;
      break;
    case HistoryStep::kReplace:
      view.history[view.history_at] = uri;
      break;
    case HistoryStep::kReload:
      break;
    case HistoryStep::kBack:
      if (view.history_at > 0) --view.history_at;
      break;
  }
}

void run_navigation(const std::shared_ptr<ViewState>& view, const std::string& uri,
                    bool user_initiated, HistoryStep step = HistoryStep::kNewEntry) {
  if (view->closed) return;
  UINT64 id = ++view->navigation_id;
  if (raise_navigation_starting(*view, "NavigationStarting", uri, user_initiated, false, id,
                                kind_of(step))) {
    raise_navigation_completed(view, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id,
                               0);
    return;
  }
  const Scenario& scenario = engine().scenario_or_empty();
  auto starts = [&uri](const std::string& prefix) { return uri.rfind(prefix, 0) == 0; };
  // The answer is saved, not shown: the view keeps its document and its source.
  if (std::any_of(scenario.load_downloads.begin(), scenario.load_downloads.end(), starts)) {
    return raise_download_starting(*view, uri, [view, id](DownloadAnswer) {
      if (view->closed) return;
      raise_navigation_completed(view, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, id,
                                 200);
    });
  }
  view->source = uri;
  commit_to_history(*view, uri, step);
  // The page stops its own load once its document shows: its scripted actions never run.
  if (std::any_of(scenario.load_stops.begin(), scenario.load_stops.end(), starts)) {
    ++view->document_serial;
    view->document = Document::kPage;
    raise_content_loading(view, false, id);
    record("standin: the page of view " + std::to_string(view->id) + " calls window.stop()");
    raise_navigation_completed(view, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, id,
                               200);
    return;
  }
  // The outcome, with the status of the host's answer (0: none came).
  auto finish = [view, uri, id](bool success, int status, int http_status) {
    if (view->closed) return;
    const bool current = view->navigation_id == id;
    if (current) document_after_navigation(*view, success, status, http_status);
    if (current && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
      raise_content_loading(view, !success && !shows_host_answer(status, http_status), id);
    }
    raise_navigation_completed(view, success, status, id, http_status);
    if (success && current) document_loaded(view, uri);
  };
  if (filtered(*view, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, RequestFrom::kPage)) {
    request_resource(
        view, uri, "GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, RequestFrom::kPage,
        [finish](const WebResourceAnswer& answer) {
          if (!answer.answered) {
            return finish(false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0);
          }
          bool success = answer.status >= 200 && answer.status < 400;
          finish(success, success ? 0 : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, answer.status);
        });
    return;
  }
  for (const auto& failure : scenario.load_failures) {
    if (uri.rfind(failure.prefix, 0) == 0) return finish(false, failure.web_error_status, 0);
  }
  for (const auto& answer : scenario.load_answers) {
    if (uri.rfind(answer.prefix, 0) != 0) continue;
    const bool success = answer.http_status < 400;
    return finish(success, success ? 0 : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, answer.http_status);
  }
  finish(true, 0, 200);
}

void raise_web_message(ViewState& view, const std::string& source, const std::string& json) {
  auto enabled = view.settings.find("IsWebMessageEnabled");
  // Messages pass unless the launcher explicitly switched them off. A dropped one is logged too,
  // so a test can tell it from one that was never sent.
  if (enabled != view.settings.end() && !enabled->second) {
    record("event WebMessageReceived[" + std::to_string(view.id) + "](" + quoted(source) + ", " +
           quoted(json) + ") dropped: web messages are disabled");
    return;
  }
  record("event WebMessageReceived[" + std::to_string(view.id) + "](" + quoted(source) + ", " +
         quoted(json) + ")");
  auto args = make_com<WebMessageArgs>(source, json);
  InHandlers in_handlers(view);
  for (auto& handler :
       handlers<ICoreWebView2WebMessageReceivedEventHandler>(view, "WebMessageReceived")) {
    handler->Invoke(sender_of(view), args.get());
  }
}

// Raises new-window-requested; `then` gets whether the launcher handled it, once its deferrals
// are done.
void raise_new_window(ViewState& view, const std::string& uri, bool user_initiated,
                      std::function<void(bool)> then) {
  std::string name = "event NewWindowRequested[" + std::to_string(view.id) + "]";
  record(name + "(" + quoted(uri) + ", user_initiated=" + std::to_string(user_initiated) + ")");
  auto args = make_com<NewWindowArgs>(uri, user_initiated);
  InHandlers in_handlers(view);
  for (auto& handler :
       handlers<ICoreWebView2NewWindowRequestedEventHandler>(view, "NewWindowRequested")) {
    handler->Invoke(sender_of(view), args.get());
  }
  // The decision is read in the continuation, since a launcher that took a deferral may set it
  // after its handler has returned.
  args->finish([args, name, then] {
    record(name + " -> handled=" + std::to_string(args->handled()) +
           (args->handled() ? "" : " (the engine would open a window of its own)"));
    then(args->handled());
  });
}

// Raises download-starting; `then` gets what the launcher made of it, once its deferrals are
// done. Left alone, the engine saves the file and shows its download UI.
void raise_download_starting(ViewState& view, const std::string& uri,
                             std::function<void(DownloadAnswer)> then) {
  std::string name = "event DownloadStarting[" + std::to_string(view.id) + "]";
  record(name + "(" + quoted(uri) + ")");
  auto args = make_com<DownloadStartingArgs>(uri);
  InHandlers in_handlers(view);
  for (auto& handler :
       handlers<ICoreWebView2DownloadStartingEventHandler>(view, "DownloadStarting")) {
    handler->Invoke(sender_of(view), args.get());
  }
  args->finish([args, name, then] {
    const DownloadAnswer answer = args->answer();
    record(name + " -> cancel=" + std::to_string(answer.cancelled) +
           " handled=" + std::to_string(answer.handled) +
           (answer.cancelled ? ""
            : answer.handled ? " (the engine would save the file)"
                             : " (the engine would save the file and show its download UI)"));
    then(answer);
  });
}

// Raises permission-requested; `then` gets the answer. Left at the default state, the engine
// prompts; unless told otherwise, it keeps the answer in the data folder.
void raise_permission_requested(ViewState& view, const std::string& uri, int kind,
                                bool user_initiated, std::function<void(PermissionAnswer)> then) {
  std::string name = "event PermissionRequested[" + std::to_string(view.id) + "]";
  record(name + "(" + quoted(uri) + ", kind=" + std::to_string(kind) +
         ", user_initiated=" + std::to_string(user_initiated) + ")");
  auto args = make_com<PermissionRequestedArgs>(uri, kind, user_initiated);
  InHandlers in_handlers(view);
  for (auto& handler :
       handlers<ICoreWebView2PermissionRequestedEventHandler>(view, "PermissionRequested")) {
    handler->Invoke(sender_of(view), args.get());
  }
  args->finish([args, name, then] {
    const PermissionAnswer answer = args->answer();
    record(name + " -> state=" + std::to_string(answer.state) +
           " saves_in_profile=" + std::to_string(answer.saves_in_profile) +
           (answer.state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT ? " (the engine would prompt)"
                                                                  : ""));
    then(answer);
  });
}

void raise_process_failed(ViewState& view, int kind) {
  record("event ProcessFailed[" + std::to_string(view.id) + "](kind=" + std::to_string(kind) + ")");
  // An ended renderer or browser process takes the page with it: its scripts run no more, and the
  // view shows the engine's page for a page that has gone until it is loaded again.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
      kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    ++view.document_serial;
    view.document = Document::kErrorPage;
  }
  auto args = make_com<ProcessFailedArgs>(kind);
  InHandlers in_handlers(view);
  for (auto& handler : handlers<ICoreWebView2ProcessFailedEventHandler>(view, "ProcessFailed")) {
    handler->Invoke(sender_of(view), args.get());
  }
}

class BrowserProcessExitedArgs final
    : public ComObject<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit BrowserProcessExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  // The stand-in runs in the launcher's process and has no browser process of its own.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    return S_OK;
  }

 private:
  Alive alive_;
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
};

// The browser process of `environment` ends: BrowserProcessExited is raised once the call that
// ended it has returned, from the message loop, on the handlers registered then.
void browser_exits(const std::shared_ptr<EnvironmentState>& environment,
                   COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  if (environment->exited) return;
  environment->exited = true;
  tasks().post([environment, kind, epoch = engine().epoch] {
    if (epoch != engine().epoch) return;
    const std::string name = "ICoreWebView2Environment[" + std::to_string(environment->id) + "]";
    environment->end_browser();
    record("standin: the browser process of " + name + " has exited");
    record("event BrowserProcessExited[" + std::to_string(environment->id) +
           "](kind=" + std::to_string(kind) + ")");
    auto args = make_com<BrowserProcessExitedArgs>(kind);
    auto handlers = environment->exited_handlers;
    HandlerRunning running;
    for (auto& [token, handler] : handlers) handler->Invoke(environment->object, args.get());
  });
}

// A view of `view.environment` is closed: the last one takes the browser process with it.
void view_closed(ViewState& view) {
  if (!view.environment) return;
  if (--view.environment->open_views == 0) {
    browser_exits(view.environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
  }
}

// A failed process as the engine reports it: the browser process's end reaches every open view,
// and then the environments it served; any other process's end the view it served.
void process_failed(ViewState& view, int kind) {
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    return raise_process_failed(view, kind);
  }
  std::vector<std::shared_ptr<ViewState>> open;
  for (auto& registered : engine().views) {
    if (!registered.state->closed) open.push_back(registered.state);
  }
  for (auto& state : open) {
    if (!state->closed) raise_process_failed(*state, kind);
  }
  for (auto& state : open) {
    if (state->environment) {
      browser_exits(state->environment, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
    }
  }
}

std::string invoke_key(const ViewState& view) {
  // Goes from the newest script back, so a key in a script added later wins over an earlier one.
  for (auto it = view.document_scripts.rbegin(); it != view.document_scripts.rend(); ++it) {
    if (auto key = find_invoke_key(it->second)) return *key;
  }
  return {};
}

void run_page_action(const std::shared_ptr<ViewState>& view, const PageAction& action,
                     const std::string& document) {
  if (action.once && !engine().claim_once(action.line)) {
    record("standin: the action of scenario line " + std::to_string(action.line) +
           " was done once already");
    return;
  }
  const std::string& what = action.action;
  if (what == "post") {
    std::string json = action.argument;
    std::string key = invoke_key(*view);
    if (key.empty())
      record("standin: no invokeKey in the document scripts of view " + std::to_string(view->id));
    for (std::size_t at; (at = json.find("@KEY@")) != std::string::npos;) json.replace(at, 5, key);
    return raise_web_message(*view, document, json);
  }
  if (what == "back") {
    if (view->history_at == 0) {
      record("standin: view " + std::to_string(view->id) +
             " has no history entry before this one: back does nothing");
      return;
    }
    return run_navigation(view, view->history[view->history_at - 1], true, HistoryStep::kBack);
  }
  std::string target = resolve_address(document, action.argument);
  if (what == "navigate") return run_navigation(view, target, true);
  if (what == "frame-navigate") {
    raise_navigation_starting(*view, "FrameNavigationStarting", target, false, false,
                              ++view->navigation_id);
    return;
  }
  if (what == "new-window") return raise_new_window(*view, target, true, [](bool) {});
  if (what == "request") {
    if (!filtered(*view, target, context_of(target), RequestFrom::kPage)) {
      record("standin: no filter covers " + quoted(target) + "; the page fetches it itself");
      return;
    }
    return request_resource(view, target, "GET", context_of(target), RequestFrom::kPage,
                            [](const WebResourceAnswer&) {});
  }
  if (what == "process-failed")
    return process_failed(*view, std::stoi(action.argument, nullptr, 0));
  if (what == "close") {
    record("standin: the user closes the window of view " + std::to_string(view->id));
    PostMessageW(GetAncestor(view->parent, GA_ROOT), WM_CLOSE, 0, 0);
  }
}

void document_loaded(const std::shared_ptr<ViewState>& view, const std::string& uri) {
  // The new number belongs to this document; actions of the one before it no longer match and
  // stop.
  int serial = ++view->document_serial;
  for (const auto& action : engine().scenario_or_empty().page_actions) {
    // Each line that fits is scheduled, not only the first, and all delays count from this moment.
    if (uri.rfind(action.prefix, 0) != 0) continue;
    // The action is captured by value, since the scenario may be replaced before its delay is
    // over. The view is held by a shared pointer for the same stretch of time.
    tasks().after(action.delay_ms, [view, action, uri, serial] {
      // The page's script runs only while its document is still shown.
      if (view->closed || view->document_serial != serial) return;
      run_page_action(view, action, uri);
    });
  }
}

// ---- Settings, core view, controller, environment ---------------------------------------------

// The view's settings up to ICoreWebView2Settings6; an older runtime's (the scenario's "runtime
// lacks ICoreWebView2Settings5") answer neither ICoreWebView2Settings5 nor 6.
class Settings final : public ComObject<Unimplemented<ICoreWebView2Settings6>> {
 public:
  explicit Settings(std::shared_ptr<ViewState> view) : view_(std::move(view)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    for (const auto& [known, name] :
         {std::pair{&IID_ICoreWebView2Settings5, "ICoreWebView2Settings5"},
          std::pair{&IID_ICoreWebView2Settings6, "ICoreWebView2Settings6"}}) {
      if (!IsEqualIID(iid, *known) || !engine_lacks("ICoreWebView2Settings5")) continue;
      if (out) *out = nullptr;
      record(view_->tag("ICoreWebView2Settings") + ".QueryInterface(" + name +
             ") -> E_NOINTERFACE (an older runtime)");
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }

#define STANDIN_SETTING(Name)                                  \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    return get(#Name, value);                                  \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {  \
    return put(#Name, value);                                  \
  }
  STANDIN_SETTING(IsScriptEnabled)
  STANDIN_SETTING(IsWebMessageEnabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_SETTING(IsStatusBarEnabled)
  STANDIN_SETTING(AreDevToolsEnabled)
  STANDIN_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_SETTING(AreHostObjectsAllowed)
  STANDIN_SETTING(IsZoomControlEnabled)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
  STANDIN_SETTING(IsPinchZoomEnabled)
  STANDIN_SETTING(IsSwipeNavigationEnabled)
#undef STANDIN_SETTING

 private:
  HRESULT unimplemented(const char* member) override {
    return not_implemented(view_->tag("ICoreWebView2Settings"), member);
  }
  HRESULT get(const char* name, BOOL* value) {
    // Only the thread is checked, not whether the view was closed: settings go on answering after
    // Close.
    if (wrong_thread(view_->tag("ICoreWebView2Settings") + ".get_" + name)) {
      return RPC_E_WRONG_THREAD;
    }
    if (!value) return E_POINTER;
    auto found = view_->settings.find(name);
    *value = found == view_->settings.end() || found->second;  // every setting starts enabled
    return S_OK;
  }
  HRESULT put(const char* name, BOOL value) {
    std::string call = view_->tag("ICoreWebView2Settings") + ".put_" + name;
    if (wrong_thread(call)) return RPC_E_WRONG_THREAD;
    record(call + "(" + std::to_string(value) + ")");
    // Any non-zero BOOL is kept as true, while the log line shows the number as it was given.
    view_->settings[name] = value != FALSE;
    return S_OK;
  }

  Alive alive_;
  std::shared_ptr<ViewState> view_;
};

// The view as the newest runtime has it (ICoreWebView2_22 and the interfaces it extends), or, in
// a scenario of an older runtime, without ICoreWebView2_22.
class CoreView final : public ComObject<Unimplemented<ICoreWebView2_22>> {
 public:
  // view_ is declared ahead of settings_ and so is ready when the settings are built from it;
  // another order of the members would break that.
  explicit CoreView(std::shared_ptr<ViewState> view)
      : view_(std::move(view)), settings_(make_com<Settings, ICoreWebView2Settings>(view_)) {
    // Makes this object the sender of the view's events. The destructor takes it out again, after
    // which sender_of answers null.
    view_->core = this;
  }
  ~CoreView() override { view_->core = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Only this one interface id is withheld; requests for the versions before it go on to the
    // base class.
    if (!view_->answers_22 && IsEqualIID(iid, IID_ICoreWebView2_22)) {
      if (out) *out = nullptr;
      record(tag() + ".QueryInterface(ICoreWebView2_22) -> E_NOINTERFACE (an older runtime)");
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (HRESULT refused = refuse("get_Settings")) return refused;
    return hand_out(settings_, settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (HRESULT refused = refuse("get_Source")) return refused;
    return hand_out(view_->source, uri);
  }
  // The stand-in runs in the launcher's process: there is no browser process to wait for, which
  // the engine tells with 0, except the real one of a runtime without BrowserProcessExited
  // (EnvironmentState::start_browser).
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (HRESULT refused = refuse("get_BrowserProcessId")) return refused;
    const DWORD process = view_->environment ? view_->environment->browser_id : 0;
    record(tag() + ".get_BrowserProcessId() -> " +
           (process == 0 ? std::string("0") : std::string("a process of its own")));
    if (!id) return E_POINTER;
    *id = process;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    std::string call = "Navigate(" + optional_text(uri) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    std::string address = utf8(uri);
    if (address.find(':') == std::string::npos) return E_INVALIDARG;
    tasks().post([view = view_, address] { run_navigation(view, address, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    return add("NavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return remove("NavigationStarting", token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                          EventRegistrationToken* token) override {
    return add("NavigationCompleted", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    return remove("NavigationCompleted", token);
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                              EventRegistrationToken* token) override {
    return add("FrameNavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
    return remove("FrameNavigationStarting", token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add("ProcessFailed", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return remove("ProcessFailed", token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    std::string call = "AddScriptToExecuteOnDocumentCreated(" + optional_text(script) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    if (!script) return E_INVALIDARG;
    std::string id = "script-" + std::to_string(++engine().next_script_id);
    view_->document_scripts.emplace_back(id, utf8(script));
    if (handler) {
      tasks().post(
          [handler =
               ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(
                   handler),
           id] {
            HandlerRunning running;
            with_lent(id, [&](LPCWSTR text) { handler->Invoke(S_OK, text); });
          });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    std::string call = "RemoveScriptToExecuteOnDocumentCreated(" + optional_text(id) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    std::erase_if(view_->document_scripts,
                  [&](const auto& script) { return script.first == utf8(id); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    std::string call = "ExecuteScript(" + optional_text(script) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    if (!script) return E_INVALIDARG;
    std::string text = utf8(script);
    view_->executed_scripts.push_back(text);
    std::string result = "null";
    for (const auto& answer : engine().scenario_or_empty().script_results) {
      if (text.find(answer.contains) != std::string::npos) result = answer.json;
    }
    if (handler) {
      tasks().post(
          [handler = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::retain(handler), result] {
            HandlerRunning running;
            with_lent(result, [&](LPCWSTR text) { handler->Invoke(S_OK, text); });
          });
    }
    if (auto target = find_location_replace(text)) {
      std::string address = resolve_address(view_->source, *target);
      tasks().post(
          [view = view_, address] { run_navigation(view, address, false, HistoryStep::kReplace); });
    }
    return S_OK;
  }
  // As the engine does: a navigation of the view's current address, with its events.
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (HRESULT refused = simple("Reload()")) return refused;
    tasks().post([view = view_, address = view_->source] {
      if (!address.empty()) run_navigation(view, address, false, HistoryStep::kReload);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return add("ContentLoading", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    return remove("ContentLoading", token);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    return post_message("PostWebMessageAsJson", json);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    return post_message("PostWebMessageAsString", text);
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return add("WebMessageReceived", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return remove("WebMessageReceived", token);
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return simple("Stop()"); }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
      EventRegistrationToken* token) override {
    return add("ContainsFullScreenElementChanged", handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override {
    return remove("ContainsFullScreenElementChanged", token);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
    if (HRESULT refused = refuse("get_ContainsFullScreenElement")) return refused;
    if (!contains) return E_POINTER;
    *contains = view_->full_screen_element;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    return add("DownloadStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
    return remove("DownloadStarting", token);
  }
  HRESULT STDMETHODCALLTYPE
  add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                          EventRegistrationToken* token) override {
    return add("PermissionRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
    return remove("PermissionRequested", token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) override {
    return add("NewWindowRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return remove("NewWindowRequested", token);
  }
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return add("WebResourceRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return remove("WebResourceRequested", token);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    std::string call = "AddWebResourceRequestedFilter(" + optional_text(uri) + ", " +
                       std::to_string(context) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    if (!uri) return E_INVALIDARG;
    view_->filters.push_back({utf8(uri), context, std::nullopt});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    std::string call = "AddWebResourceRequestedFilterWithRequestSourceKinds(" + optional_text(uri) +
                       ", " + std::to_string(context) + ", " +
                       std::to_string(static_cast<unsigned>(kinds)) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    if (!uri) return E_INVALIDARG;
    view_->filters.push_back({utf8(uri), context, kinds});
    return S_OK;
  }

 private:
  std::string tag() const { return view_->tag("ICoreWebView2"); }
  HRESULT unimplemented(const char* member) override { return not_implemented(tag(), member); }
  // The answer for a call the engine refuses (wrong thread, closed view), else S_OK.
  HRESULT refuse(const std::string& call) {
    // The thread is asked first, because `closed` belongs to the UI thread and should not be read
    // from another one.
    if (wrong_thread(tag() + "." + call)) return RPC_E_WRONG_THREAD;
    if (!view_->closed) return S_OK;
    // A refused call gets its line here, with the reason; callers write their own line only after
    // this check.
    record(tag() + "." + call + " -> closed");
    return kInvalidState;
  }
  HRESULT simple(const std::string& call) {
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    return S_OK;
  }
  HRESULT post_message(const char* method, LPCWSTR text) {
    std::string call = std::string(method) + "(" + optional_text(text) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    if (!text) return E_INVALIDARG;
    // Kept for ViewInfo in the order given. The text is not examined, and no page receives it.
    view_->posted_messages.push_back(utf8(text));
    return S_OK;
  }
  template <class Handler>
  HRESULT add(const std::string& event, Handler* handler, EventRegistrationToken* token) {
    std::string call = "add_" + event + "(" + hex(handler) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    // Looked at after the line is written, so a registration that fails for a null argument still
    // shows in the log.
    if (!handler || !token) return E_POINTER;
    // Tokens start at 1 and are shared by all views and events, so a value of 0 never names a
    // handler.
    token->value = ++engine().next_token;
    // Takes a reference that lasts until the handler is removed, the view is closed or the engine
    // is reset. A handler added twice gets two tokens and is called twice.
    view_->handlers[event].emplace_back(token->value, ComPtr<IUnknown>::retain(handler));
    return S_OK;
  }
  HRESULT remove(const std::string& event, EventRegistrationToken token) {
    std::string call = "remove_" + event + "(" + std::to_string(token.value) + ")";
    // Only the thread is checked. After Close the handlers are gone, so the loop finds nothing and
    // the answer is S_OK.
    if (wrong_thread(tag() + "." + call)) return RPC_E_WRONG_THREAD;
    record(tag() + "." + call);
    // Moved out first: releasing a handler may call back into the engine.
    std::vector<ComPtr<IUnknown>> released;
    auto& list = view_->handlers[event];
    for (auto it = list.begin(); it != list.end();) {
      if (it->first != token.value) {
        ++it;
        continue;
      }
      // The reference moves into `released`, which is destroyed on return, when the list is whole
      // again.
      released.push_back(std::move(it->second));
      it = list.erase(it);
    }
    return S_OK;
  }

  Alive alive_;
  std::shared_ptr<ViewState> view_;
  ComPtr<ICoreWebView2Settings> settings_;
};

ICoreWebView2* sender_of(ViewState& view) {
  // Passed to the handlers as a borrowed pointer, without a reference of its own, and null once
  // the core view is gone.
  return view.core;
}

class Controller final : public ComObject<Unimplemented<ICoreWebView2Controller2>> {
 public:
  // view_ takes its copy before the parameter is moved into the core view. This depends on view_
  // being declared ahead of core_.
  Controller(std::shared_ptr<ViewState> view)
      : view_(view), core_(make_com<CoreView, ICoreWebView2>(std::move(view))) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (HRESULT refused = refuse("get_IsVisible")) return refused;
    if (!visible) return E_POINTER;
    *visible = view_->visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    std::string call = "put_IsVisible(" + std::to_string(visible) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    view_->visible = visible != FALSE;
    if (view_->window) ShowWindow(view_->window, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (HRESULT refused = refuse("get_Bounds")) return refused;
    if (!bounds) return E_POINTER;
    *bounds = view_->bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    std::string call = "put_Bounds(" + std::to_string(bounds.left) + ", " +
                       std::to_string(bounds.top) + ", " + std::to_string(bounds.right) + ", " +
                       std::to_string(bounds.bottom) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    view_->bounds = bounds;
    if (view_->window) {
      MoveWindow(view_->window, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, TRUE);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    std::string call = "MoveFocus(" + std::to_string(reason) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    ++view_->focus_moves;
    if (view_->window) SetFocus(view_->window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (HRESULT refused = refuse("get_ParentWindow")) return refused;
    if (!parent) return E_POINTER;
    *parent = view_->parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    std::string call = "put_ParentWindow(" + hex(parent) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    view_->parent = parent;
    if (view_->window) SetParent(view_->window, parent);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (HRESULT refused = refuse("NotifyParentWindowPositionChanged()")) return refused;
    record(tag() + ".NotifyParentWindowPositionChanged()");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (wrong_thread(tag() + ".Close()")) return RPC_E_WRONG_THREAD;
    record(tag() + ".Close()");
    if (view_->raising > 0) {
      record(tag() + ".Close() called inside one of the view's own event handlers");
    }
    if (view_->closed) return S_OK;
    view_->closed = true;
    if (view_->window) DestroyWindow(view_->window);
    view_closed(*view_);
    // A closed view raises no more events and lets go of its handlers.
    auto released = std::move(view_->handlers);
    view_->handlers.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (HRESULT refused = refuse("get_CoreWebView2")) return refused;
    return hand_out(core_, view);
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    if (HRESULT refused = refuse("get_DefaultBackgroundColor")) return refused;
    if (!color) return E_POINTER;
    *color = view_->background;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    std::string call = "put_DefaultBackgroundColor(A=" + std::to_string(color.A) +
                       ", R=" + std::to_string(color.R) + ", G=" + std::to_string(color.G) +
                       ", B=" + std::to_string(color.B) + ")";
    if (HRESULT refused = refuse(call)) return refused;
    record(tag() + "." + call);
    // The engine takes only an opaque or a fully transparent colour.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    view_->background = color;
    if (view_->window) InvalidateRect(view_->window, nullptr, TRUE);
    return S_OK;
  }

 private:
  std::string tag() const { return view_->tag("ICoreWebView2Controller"); }
  HRESULT unimplemented(const char* member) override { return not_implemented(tag(), member); }
  HRESULT refuse(const std::string& call) {
    if (wrong_thread(tag() + "." + call)) return RPC_E_WRONG_THREAD;
    if (!view_->closed) return S_OK;
    record(tag() + "." + call + " -> closed");
    return kInvalidState;
  }

  Alive alive_;
  std::shared_ptr<ViewState> view_;
  ComPtr<ICoreWebView2> core_;
};

void register_view_class() {
  // Stays false after a failed registration, so the next view tries again.
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW view_class{};
  view_class.cbSize = sizeof view_class;
  view_class.lpfnWndProc = &view_procedure;
  view_class.hInstance = Tasks::module();
  view_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  view_class.lpszClassName = kViewClass;
  registered = RegisterClassExW(&view_class) != 0;
}

std::string default_background();

// The colour of an AARRGGBB text such as WEBVIEW2_DEFAULT_BACKGROUND_COLOR holds.
std::optional<COREWEBVIEW2_COLOR> colour_of(const std::string& text) {
  if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
  return COREWEBVIEW2_COLOR{static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                            static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
}

std::string colour_text(const COREWEBVIEW2_COLOR& colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", colour.A, colour.R, colour.G, colour.B);
  return text;
}

// Creates the view for `parent` (on the UI thread) in `environment` and registers it with the
// engine. Its first colour is the process's WEBVIEW2_DEFAULT_BACKGROUND_COLOR at this moment,
// which wins over the controller options' colour, which wins over white.
ComPtr<ICoreWebView2Controller> create_view(HWND parent,
                                            const std::shared_ptr<EnvironmentState>& environment,
                                            std::optional<COREWEBVIEW2_COLOR> options_colour) {
  register_view_class();
  auto view = std::make_shared<ViewState>();
  view->id = engine().next_view_id++;
  view->parent = parent;
  view->answers_22 = !engine().scenario_or_empty().lacks("ICoreWebView2_22");
  view->environment = environment;
  // A view made after the browser process ended binds a new one.
  if (environment->exited && environment->browser == nullptr &&
      engine().scenario_or_empty().lacks("ICoreWebView2Environment5")) {
    environment->start_browser();
  }
  ++environment->open_views;
  environment->exited = false;
  std::string from = "the default";
  if (auto variable = colour_of(default_background())) {
    view->initial_background = *variable;
    from = "WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
  } else if (options_colour) {
    view->initial_background = *options_colour;
    from = "the controller options";
  }
  view->background = view->initial_background;
  record("standin: view " + std::to_string(view->id) + " starts with background " +
         colour_text(view->background) + " from " + from);
  view->window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                 0, 0, parent, nullptr, Tasks::module(), nullptr);
  if (view->window) {
    SetWindowLongPtrW(view->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
  } else {
    record("standin: view " + std::to_string(view->id) + " has no window of its own (error " +
           std::to_string(GetLastError()) + ")");
  }
  auto controller = make_com<Controller, ICoreWebView2Controller>(view);
  engine().views.push_back({view, controller});
  return controller;
}

// Controller options as the engine makes them (ICoreWebView2Environment10): a profile, private
// mode, the script locale and, from ICoreWebView2ControllerOptions3 on, the default background
// colour. A runtime without that interface answers E_NOINTERFACE for it.
class ControllerOptions final : public ComObject<Unimplemented<ICoreWebView2ControllerOptions3>> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_ICoreWebView2ControllerOptions3) &&
        engine().scenario_or_empty().lacks("ICoreWebView2ControllerOptions3")) {
      if (out) *out = nullptr;
      record(
          std::string(kTag) +
          ".QueryInterface(ICoreWebView2ControllerOptions3) -> E_NOINTERFACE (an older runtime)");
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) override {
    return hand_out(profile_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    profile_ = utf8(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = in_private_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    in_private_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ScriptLocale(LPWSTR* value) override {
    return hand_out(locale_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ScriptLocale(LPCWSTR value) override {
    locale_ = utf8(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
    if (!value) return E_POINTER;
    *value = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    record(std::string(kTag) + ".put_DefaultBackgroundColor(" + colour_text(value) + ")");
    // As the controller's own: opaque or fully transparent only.
    if (value.A != 0 && value.A != 255) return E_INVALIDARG;
    background_ = value;
    return S_OK;
  }

 private:
  static constexpr char kTag[] = "ICoreWebView2ControllerOptions";
  HRESULT unimplemented(const char* member) override { return not_implemented(kTag, member); }

  Alive alive_;
  std::string profile_;
  BOOL in_private_ = FALSE;
  std::string locale_;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

std::shared_ptr<ViewState> find_view(int id);

// The environment as the newest runtime has it, up to ICoreWebView2Environment10; an older
// runtime's (the scenario's "runtime lacks") answers E_NOINTERFACE from the interface it lacks on.
class Environment final : public ComObject<Unimplemented<ICoreWebView2Environment10>> {
 public:
  explicit Environment(std::shared_ptr<EnvironmentState> state) : state_(std::move(state)) {
    state_->object = this;
  }
  ~Environment() override { state_->object = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    const Scenario& scenario = engine().scenario_or_empty();
    // Each interface with the number it came with; a runtime without one has none after it.
    const std::pair<const IID*, int> versions[] = {
        {&IID_ICoreWebView2Environment5, 5}, {&IID_ICoreWebView2Environment6, 6},
        {&IID_ICoreWebView2Environment7, 7}, {&IID_ICoreWebView2Environment8, 8},
        {&IID_ICoreWebView2Environment9, 9}, {&IID_ICoreWebView2Environment10, 10}};
    const int newest = scenario.lacks("ICoreWebView2Environment5")    ? 4
                       : scenario.lacks("ICoreWebView2Environment10") ? 9
                                                                      : 10;
    for (const auto& [known, version] : versions) {
      if (!IsEqualIID(iid, *known) || version <= newest) continue;
      if (out) *out = nullptr;
      record(tag() + ".QueryInterface(ICoreWebView2Environment" + std::to_string(version) +
             ") -> E_NOINTERFACE (an older runtime)");
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create_controller(tag() + ".CreateCoreWebView2Controller(" + hex(parent) + ")", parent,
                             handler, std::nullopt);
  }
  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    const std::string call = tag() + ".CreateCoreWebView2ControllerOptions()";
    if (wrong_thread(call)) return RPC_E_WRONG_THREAD;
    record(call);
    return hand_out(make_com<ControllerOptions, ICoreWebView2ControllerOptions>(), options);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    std::optional<COREWEBVIEW2_COLOR> colour;
    if (auto coloured = ComPtr<ICoreWebView2ControllerOptions>::retain(options)
                            .query<ICoreWebView2ControllerOptions3>()) {
      COREWEBVIEW2_COLOR value{};
      if (SUCCEEDED(coloured->get_DefaultBackgroundColor(&value))) colour = value;
    }
    return create_controller(tag() + ".CreateCoreWebView2ControllerWithOptions(" + hex(parent) +
                                 ", background=" + (colour ? colour_text(*colour) : "none") + ")",
                             parent, handler, colour);
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    std::string call = tag() + ".CreateWebResourceResponse(" +
                       std::string(content ? "stream" : "null") + ", " + std::to_string(status) +
                       ", " + optional_text(reason) + ", " + optional_text(headers) + ")";
    if (wrong_thread(call)) return RPC_E_WRONG_THREAD;
    record(call);
    if (!response) return E_POINTER;
    return hand_out(make_com<Response, ICoreWebView2WebResourceResponse>(
                        content, status, utf8(reason), parse_header_lines(utf8(headers))),
                    response);
  }
  HRESULT STDMETHODCALLTYPE
  add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                           EventRegistrationToken* token) override {
    const std::string call = tag() + ".add_BrowserProcessExited(" + hex(handler) + ")";
    if (wrong_thread(call)) return RPC_E_WRONG_THREAD;
    record(call);
    if (!handler || !token) return E_POINTER;
    token->value = ++engine().next_token;
    state_->exited_handlers.emplace_back(
        token->value, ComPtr<ICoreWebView2BrowserProcessExitedEventHandler>::retain(handler));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    const std::string call =
        tag() + ".remove_BrowserProcessExited(" + std::to_string(token.value) + ")";
    if (wrong_thread(call)) return RPC_E_WRONG_THREAD;
    record(call);
    // Moved out first: releasing a handler may call back into the engine.
    std::vector<ComPtr<ICoreWebView2BrowserProcessExitedEventHandler>> released;
    auto& list = state_->exited_handlers;
    for (auto it = list.begin(); it != list.end();) {
      if (it->first != token.value) {
        ++it;
        continue;
      }
      released.push_back(std::move(it->second));
      it = list.erase(it);
    }
    return S_OK;
  }

 private:
  std::string tag() const { return "ICoreWebView2Environment[" + std::to_string(state_->id) + "]"; }
  HRESULT unimplemented(const char* member) override { return not_implemented(tag(), member); }

  HRESULT create_controller(const std::string& call, HWND parent,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                            std::optional<COREWEBVIEW2_COLOR> colour) {
    if (wrong_thread(call)) return RPC_E_WRONG_THREAD;
    record(call);
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    if (engine().scenario_or_empty().controller_window_closed) {
      record("standin: the user closes the window of the controller being made");
      PostMessageW(GetAncestor(parent, GA_ROOT), WM_CLOSE, 0, 0);
    }
    tasks().post(
        [parent, colour, state = state_, attempt = ++engine().controller_attempts,
         handler =
             ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler)] {
          const Scenario& scenario = engine().scenario_or_empty();
          HRESULT error =
              scripted_failure(scenario.controller_error, scenario.controller_failures, attempt);
          if (scenario.controller_failing_environment) {
            error = *scenario.controller_failing_environment == state->id
                        ? static_cast<HRESULT>(scenario.controller_error)
                        : S_OK;
          }
          // A parent window destroyed before the creation was done aborts it.
          if (SUCCEEDED(error) && !IsWindow(parent)) error = E_ABORT;
          HandlerRunning running;
          if (FAILED(error)) {
            record("standin: controller creation " + std::to_string(attempt) + " fails with " +
                   hresult_text(error));
            return (void)handler->Invoke(error, nullptr);
          }
          auto controller = create_view(parent, state, colour);
          handler->Invoke(S_OK, controller.get());
        });
    return S_OK;
  }

  Alive alive_;
  std::shared_ptr<EnvironmentState> state_;
};

// One function for each of the string options, told apart by a pointer to the getter. It answers
// text for the log: the value in quotes, null, or the word failed with the error.
std::string read_option(
    ICoreWebView2EnvironmentOptions* options,
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
  LPWSTR value = nullptr;
  HRESULT result = (options->*getter)(&value);
  if (FAILED(result)) return "failed " + hresult_text(result);
  std::string text = optional_text(value);
  // The options object handed the string out, so it is freed here once its text has been copied.
  CoTaskMemFree(value);
  return text;
}

// Environments of one process share a user data folder only with the same options: the engine
// refuses a second one with other arguments.
HRESULT conflict(PCWSTR data_folder, const std::string& arguments) {
  // emplace leaves an existing entry as it is, so the arguments first used with a folder stay the
  // measure until a reset.
  auto [known, added] = engine().folder_arguments.emplace(utf8(data_folder), arguments);
  if (added || known->second == arguments) return S_OK;
  record("standin: the user data folder " + optional_text(data_folder) +
         " is in use with other arguments " + known->second);
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

// The default background the engine would read from the process's environment now: the value of
// WEBVIEW2_DEFAULT_BACKGROUND_COLOR, or "unset".
std::string default_background() {
  wchar_t background[16] = L"";
  // A value that fits has at most 15 characters. For a longer one the call answers the size it
  // would need, more than 15, and the result is "unset" as well.
  const DWORD length =
      GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", background, 16);
  return length > 0 && length < 16 ? utf8(background) : std::string("unset");
}

HRESULT create_environment(PCWSTR browser_folder, PCWSTR data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::string call = "CreateCoreWebView2EnvironmentWithOptions(" + optional_text(browser_folder) +
                     ", " + optional_text(data_folder) + ", ";
  std::string arguments;
  if (options) {
    arguments =
        read_option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
    BOOL single_sign_on = FALSE;
    HRESULT sso = options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on);
    call +=
        "arguments=" + arguments +
        ", language=" + read_option(options, &ICoreWebView2EnvironmentOptions::get_Language) +
        ", version=" +
        read_option(options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion) +
        ", single_sign_on=" +
        (SUCCEEDED(sso) ? std::to_string(single_sign_on) : "failed " + hresult_text(sso));
  } else {
    call += "no options";
  }
  // The launcher's own process environment at this moment, which the engine reads as well.
  call += ", default_background=" + default_background() + ")";
  std::string error;
  const Scenario* scenario = engine().current_scenario(error);
  if (!scenario) {
    record(call + " -> E_FAIL: " + error);
    std::fprintf(stderr, "standin engine: %s\n", error.c_str());
    return E_FAIL;
  }
  if (scenario->environment_missing) {
    record(call + " -> runtime missing");
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // The engine lives in a single-threaded apartment of the calling thread.
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  if (apartment == CO_E_NOTINITIALIZED || (SUCCEEDED(apartment) && type == APTTYPE_MTA)) {
    HRESULT refused = SUCCEEDED(apartment) ? RPC_E_CHANGED_MODE : CO_E_NOTINITIALIZED;
    record(call + " -> " + hresult_text(refused) +
           ": the thread is not in a single-threaded apartment");
    return refused;
  }
  record(call);
  if (!handler) return E_POINTER;
  tasks().bind();
  if (!tasks().on_ui_thread()) {
    record("standin: environments created on more than one thread");
    return RPC_E_WRONG_THREAD;
  }
  const int attempt = ++engine().environment_attempts;
  HRESULT error_code =
      scripted_failure(scenario->environment_error, scenario->environment_failures, attempt);
  if (SUCCEEDED(error_code)) error_code = conflict(data_folder, arguments);
  // The pages' requests while this environment is being made, before it is.
  for (const EnvironmentRequest& request : scenario->environment_requests) {
    if (request.attempt != attempt) continue;
    tasks().post([request] {
      auto view = find_view(request.view);
      if (!view || view->closed ||
          !filtered(*view, request.address, context_of(request.address), RequestFrom::kPage)) {
        record("standin: view " + std::to_string(request.view) + " cannot request " +
               quoted(request.address) + " (no such view, closed or no filter)");
        return;
      }
      request_resource(view, request.address, "GET", context_of(request.address),
                       RequestFrom::kPage, [](const WebResourceAnswer&) {});
    });
  }
  tasks().post(
      [handler =
           ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler),
       attempt, error_code] {
        HandlerRunning running;
        if (FAILED(error_code)) {
          record("standin: environment creation " + std::to_string(attempt) + " fails with " +
                 hresult_text(error_code));
          return (void)handler->Invoke(error_code, nullptr);
        }
        auto state = std::make_shared<EnvironmentState>();
        state->id = engine().next_environment_id++;
        if (engine().scenario_or_empty().lacks("ICoreWebView2Environment5")) state->start_browser();
        auto environment = make_com<Environment, ICoreWebView2Environment>(state);
        handler->Invoke(S_OK, environment.get());
      });
  return S_OK;
}

HRESULT available_version(PCWSTR browser_folder, LPWSTR* version) {
  // With the default background in the environment at this moment: the launcher asks before it
  // names one itself, so a value here came with the environment it was started with.
  std::string call = "GetAvailableCoreWebView2BrowserVersionString(" +
                     optional_text(browser_folder) +
                     ", default_background=" + default_background() + ")";
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  std::string error;
  const Scenario* scenario = engine().current_scenario(error);
  if (!scenario) {
    record(call + " -> E_FAIL: " + error);
    return E_FAIL;
  }
  if (scenario->environment_missing) {
    record(call + " -> runtime missing");
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  record(call + " -> " + scenario->runtime_version);
  // Each byte becomes one wide character, which is right for plain ASCII such as digits and dots.
  const std::wstring text(scenario->runtime_version.begin(), scenario->runtime_version.end());
  // In bytes and with the terminator: 1.0.11 has 6 characters, so (6 + 1) * 2 = 14. The memory
  // comes straight from CoTaskMemAlloc and is not entered in the ledger.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *version = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*version == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*version, text.c_str(), bytes);
  return S_OK;
}

HRESULT compare_versions(PCWSTR first, PCWSTR second, int* order) {
  if (first == nullptr || second == nullptr || order == nullptr) return E_INVALIDARG;
  auto parts = [](PCWSTR text, std::vector<unsigned long>& into) {
    // Reads a number and then expects a dot or the end: 1.10 gives 1 and 10, while 1-2 is refused
    // at the dash.
    for (const wchar_t* at = text; *at != L'\0';) {
      wchar_t* end = nullptr;
      into.push_back(std::wcstoul(at, &end, 10));
      // No digit was read, as for the empty part in 1..2. The 0 pushed just above does no harm,
      // since the whole list is then dropped.
      if (end == at) return false;
      at = *end == L'.' ? end + 1 : end;
      if (*end != L'.' && *end != L'\0') return false;
    }
    // A text without any part, meaning an empty one, is no version.
    return !into.empty();
  };
  std::vector<unsigned long> a;
  std::vector<unsigned long> b;
  if (!parts(first, a) || !parts(second, b)) return E_INVALIDARG;
  // The shorter list is filled up with zeros, so 1.2 and 1.2.0 come out equal. As the parts are
  // numbers, 1.10 is above 1.9, which a comparison as text would turn round.
  a.resize(std::max(a.size(), b.size()));
  b.resize(a.size());
  *order = a < b ? -1 : (a == b ? 0 : 1);
  return S_OK;
}

// ---- Control ------------------------------------------------------------------------------------

std::shared_ptr<ViewState> find_view(int id) {
  // A closed view is still found by its id; only a reset takes it off the list.
  for (auto& registered : engine().views) {
    if (registered.state->id == id) return registered.state;
  }
  return nullptr;
}

class ControlImpl final : public Control {
 public:
  void reset() override {
    tasks().on_ui([] {
      std::vector<Registered> forgotten = std::move(engine().views);
      engine().views.clear();
      for (auto& registered : forgotten) {
        auto handlers = std::move(registered.state->handlers);
        registered.state->handlers.clear();
      }
      engine().next_view_id = 0;
      engine().next_environment_id = 0;
      ++engine().epoch;
      engine().environment_attempts = 0;
      engine().controller_attempts = 0;
      ledger().clear();
      engine().folder_arguments.clear();
      engine().scenario.reset();
      engine().scenario_file.clear();
      engine().done_once.clear();
      call_log().clear();
    });
  }
  std::string set_scenario(const std::string& text) override {
    std::string error;
    auto parsed = parse_scenario(text, error);
    if (!parsed) return error;
    tasks().on_ui([&] { engine().scenario = std::move(*parsed); });
    return {};
  }
  std::vector<std::string> calls() override { return call_log().lines(); }
  std::vector<ViewInfo> views() override {
    return tasks().on_ui([] {
      std::vector<ViewInfo> list;
      for (auto& registered : engine().views) {
        const ViewState& state = *registered.state;
        ViewInfo info;
        info.id = state.id;
        info.parent = state.parent;
        info.window = state.window;
        info.closed = state.closed;
        info.visible = state.visible;
        info.bounds = state.bounds;
        info.background[0] = state.background.A;
        info.background[1] = state.background.R;
        info.background[2] = state.background.G;
        info.background[3] = state.background.B;
        info.initial_background[0] = state.initial_background.A;
        info.initial_background[1] = state.initial_background.R;
        info.initial_background[2] = state.initial_background.G;
        info.initial_background[3] = state.initial_background.B;
        info.environment = state.environment ? state.environment->id : -1;
        info.source = state.source;
        info.document = state.document;
        info.settings = state.settings;
        for (const auto& filter : state.filters) info.filters.push_back(filter.text());
        for (const auto& script : state.document_scripts)
          info.document_scripts.push_back(script.second);
        info.executed_scripts = state.executed_scripts;
        info.posted_messages = state.posted_messages;
        info.focus_moves = state.focus_moves;
        list.push_back(std::move(info));
      }
      return list;
    });
  }
  int live_objects() override { return live_count; }
  int handlers_running() override {
    return tasks().on_ui([] { return engine().handlers_running; });
  }
  std::vector<std::string> string_faults() override { return ledger().faults(); }
  int handler_count(int view, const std::string& event) override {
    return tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) return 0;
      auto found = state->handlers.find(event);
      return found == state->handlers.end() ? 0 : static_cast<int>(found->second.size());
    });
  }
  bool pump_until_idle(int max_ms) override {
    if (!tasks().bound()) return true;
    return pump_until([] { return tasks().pending() == 0; }, max_ms);
  }

  bool fire_navigation_starting(int view, const std::string& uri, bool user_initiated,
                                bool redirected) override {
    return tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) return false;
      // Raises this one event under a new id: the source and the document stay as they are, and no
      // completion follows.
      return raise_navigation_starting(*state, "NavigationStarting", uri, user_initiated,
                                       redirected, ++state->navigation_id);
    });
  }
  bool fire_frame_navigation_starting(int view, const std::string& uri) override {
    return tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) return false;
      return raise_navigation_starting(*state, "FrameNavigationStarting", uri, false, false,
                                       ++state->navigation_id);
    });
  }
  void fire_web_message(int view, const std::string& source, const std::string& json) override {
    tasks().on_ui([&] {
      if (auto state = find_view(view)) raise_web_message(*state, source, json);
    });
  }
  WebResourceAnswer fire_web_resource_requested(int view, const std::string& uri,
                                                const std::string& method,
                                                RequestFrom from) override {
    // Shared with the continuation, which may still arrive after the waiting below has given up; a
    // plain local variable would be gone by then.
    auto answer = std::make_shared<std::optional<WebResourceAnswer>>();
    tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) {
        // Filled with the default at once, so an unknown view is answered without waiting.
        answer->emplace();
        return;
      }
      if (!filtered(*state, uri, context_of(uri), from)) {
        record("event WebResourceRequested[" + std::to_string(view) + "](" + quoted(method) + ", " +
               quoted(uri) + source_text(from) + ") not raised: no filter covers it");
        answer->emplace();
        return;
      }
      request_resource(state, uri, method, context_of(uri), from,
                       [answer](const WebResourceAnswer& result) { *answer = result; });
    });
    // Still empty here means that a handler took a deferral and has not completed it.
    if (!answer->has_value()) {
      if (tasks().on_ui_thread()) {
        // Completing a deferral posts a task to this very thread, so the wait has to pump messages
        // or the answer could not arrive.
        pump_until([&] { return answer->has_value(); }, 10000);
      } else {
        // The UI thread does the work while this one sleeps, at most 500 turns of 20 ms, which
        // makes 10 s.
        for (int waited = 0; !answer->has_value() && waited < 10000; waited += 20) Sleep(20);
      }
    }
    // When the time is up the default is answered, which looks the same as a request that got no
    // response.
    return answer->value_or(WebResourceAnswer{});
  }
  void fire_navigation_completed(int view, bool success, int web_error_status,
                                 int http_status) override {
    tasks().on_ui([&] {
      if (auto state = find_view(view)) {
        document_after_navigation(*state, success, web_error_status, http_status);
        // Reports under the number of the latest navigation and takes no new one.
        raise_navigation_completed(state, success, web_error_status, state->navigation_id,
                                   http_status);
      }
    });
  }
  void fire_full_screen_element_changed(int view, bool contains) override {
    tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) return;
      // Set before the handlers run: the event passes null for its arguments, so they learn the
      // new state from get_ContainsFullScreenElement.
      state->full_screen_element = contains;
      record("event ContainsFullScreenElementChanged[" + std::to_string(view) +
             "](contains=" + std::to_string(contains) + ")");
      InHandlers in_handlers(*state);
      for (auto& handler : handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
               *state, "ContainsFullScreenElementChanged")) {
        handler->Invoke(sender_of(*state), nullptr);
      }
    });
  }
  void fire_process_failed(int view, int kind) override {
    tasks().on_ui([&] {
      if (auto state = find_view(view)) process_failed(*state, kind);
    });
  }
  bool fire_new_window_requested(int view, const std::string& uri, bool user_initiated) override {
    auto handled = std::make_shared<std::optional<bool>>();
    tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) {
        handled->emplace(false);
        return;
      }
      raise_new_window(*state, uri, user_initiated, [handled](bool result) { *handled = result; });
    });
    // On the UI thread a deferral can complete only while messages are pumped; after 10 s without
    // an answer the result is false.
    if (!handled->has_value() && tasks().on_ui_thread()) {
      pump_until([&] { return handled->has_value(); }, 10000);
    }
    return handled->value_or(false);
  }
  DownloadAnswer fire_download_starting(int view, const std::string& uri) override {
    auto answer = std::make_shared<std::optional<DownloadAnswer>>();
    tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) {
        answer->emplace();
        return;
      }
      raise_download_starting(*state, uri, [answer](DownloadAnswer result) { *answer = result; });
    });
    if (!answer->has_value() && tasks().on_ui_thread()) {
      pump_until([&] { return answer->has_value(); }, 10000);
    }
    // The default, neither cancelled nor handled, is also what an unknown view gives.
    return answer->value_or(DownloadAnswer{});
  }
  PermissionAnswer fire_permission_requested(int view, const std::string& uri, int kind,
                                             bool user_initiated) override {
    auto answer = std::make_shared<std::optional<PermissionAnswer>>();
    tasks().on_ui([&] {
      auto state = find_view(view);
      if (!state) {
        answer->emplace();
        return;
      }
      raise_permission_requested(*state, uri, kind, user_initiated,
                                 [answer](PermissionAnswer result) { *answer = result; });
    });
    if (!answer->has_value() && tasks().on_ui_thread()) {
      pump_until([&] { return answer->has_value(); }, 10000);
    }
    // The default has state 0 and saves in the profile, the same as when no handler touched the
    // request.
    return answer->value_or(PermissionAnswer{});
  }
};

}  // namespace
}  // namespace cinderhold::shell::webview2::standin

using namespace cinderhold::shell::webview2;

// C linkage keeps the exported name free of C++ decoration, so GetProcAddress finds it under
// exactly this name.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return standin::create_environment(browser_folder, user_data_folder, options, handler);
}

// The installed runtime's version, as the scenario says; none when it says the runtime is missing.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  return standin::available_version(browser_folder, version);
}

// Dotted versions compared part by part, as numbers.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CompareBrowserVersions(PCWSTR first, PCWSTR second, int* order) {
  return standin::compare_versions(first, second, order);
}

extern "C" __declspec(dllexport) standin::Control* cinderhold_standin_control() {
  // Holds no data of its own; it works on the engine's shared state, so each caller gets the same
  // address and none has to release it.
  static standin::ControlImpl control;
  return &control;
}

// The entry by which Microsoft's loader (the SDK's WebView2Loader.dll) makes an environment once it
// has found this module as <runtime folder>\EBWebView\x64\EmbeddedBrowserWebView.dll: two values
// of the loader's own (both 1 whenever seen), then the user data folder and the options as the
// launcher gave them, and a completion handler of the loader's own that passes the environment on
// to the launcher's, all on the launcher's thread. The stand-in asks the objects for the
// interfaces it uses, as the runtime would.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool loader_flag, int loader_value,
                                                PCWSTR user_data_folder, IUnknown* options,
                                                IUnknown* handler) {
  // These references last for this call only. The task that create_environment posts takes its own
  // reference to the handler.
  auto given = ComPtr<IUnknown>::retain(options);
  auto asked_options = given.query<ICoreWebView2EnvironmentOptions>();
  auto asked_handler = ComPtr<IUnknown>::retain(handler)
                           .query<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>();
  // Three cases for the log: no object given, an object that has the interface, and one that lacks
  // it.
  auto what = [](IUnknown* object, bool answered) {
    return std::string(!object ? "null" : answered ? "answered" : "E_NOINTERFACE");
  };
  standin::record("CreateWebViewEnvironmentWithOptionsInternal(" + std::to_string(loader_flag) +
                  ", " + std::to_string(loader_value) + ", " +
                  standin::optional_text(user_data_folder) +
                  ", options=" + what(options, bool(asked_options)) +
                  ", handler=" + what(handler, bool(asked_handler)) + ")");
  // Null passes here: options may be absent, and a missing handler is left for create_environment
  // to refuse. Only an object that is there but lacks its interface ends the call.
  if ((options && !asked_options) || (handler && !asked_handler)) return E_NOINTERFACE;
  // This entry is given no browser folder, so null is passed on and logged. From here both entries
  // share the same checks and the same task.
  return standin::create_environment(nullptr, user_data_folder, asked_options.get(),
                                     asked_handler.get());
}
