// The stand-in engine itself: the habits of the real engine that the backend must be written
// against (asynchronous completions, references released, the slot order of the declarations),
// and the scripted behaviour that the backend's tests rely on.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "scenario.h"
#include "shell/webview2/com.h"
#include "shell/webview2/webview2_api.h"

namespace cinderhold::shell::webview2 {
namespace {

using standin::Control;

// Both pointers stay null when the library or one of its exports cannot be found, and SetUp
// asserts on each of them. The control object belongs to the library, so nothing here deletes it.
struct Loaded {
  CreateEnvironmentWithOptionsFn create = nullptr;
  Control* control = nullptr;
};

// The stand-in stays loaded for the whole program, as the launcher keeps its engine.
const Loaded& loaded() {
  // A function-local static, so the library is loaded on the first call and later calls return the
  // same pointers. There is no FreeLibrary, which keeps the code behind them mapped until the
  // process exits.
  static const Loaded engine = [] {
    Loaded result;
    HMODULE module = LoadLibraryA(WEBVIEW2_STANDIN_LIBRARY);
    if (!module) return result;
    // Through void*: a FARPROC is no function type of its own.
    result.create = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentWithOptionsName)));
    auto control = reinterpret_cast<standin::ControlFn>(
        reinterpret_cast<void*>(GetProcAddress(module, standin::kControlExport)));
    // The export is a function that hands out the control. It is called once and the pointer is
    // shared by all the tests, which is why the fixture resets it around each of them.
    if (control) result.control = control();
    return result;
  }();
  return engine;
}

// Runs the message loop on the calling thread until `done` holds, or for 1000 rounds of at most 10
// ms, about ten seconds on a quiet queue. Messages end a round early, so a busy queue uses the
// rounds up sooner. `done` is asked before each round and once more for the result, so it must be
// cheap and free of side effects.
bool pump_until(const std::function<bool()>& done) {
  for (int round = 0; round < 1000 && !done(); ++round) {
    // No handles are waited on: only input or the 10 ms timeout ends the wait. The timeout matters
    // when the condition changes without a message, for instance from another thread. The queue is
    // then drained completely, because this wait does not wake for messages that an earlier peek
    // has already seen.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return done();
}

// The options object a test hands to the engine. Only the browser arguments vary; the other
// getters give fixed neutral values and the setters refuse, since the values are meant to be read
// and not changed.
class Options final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit Options(std::wstring arguments) : arguments_(std::move(arguments)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy({}, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy({}, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

 private:
  // Out strings follow the COM convention: allocated with CoTaskMemAlloc here, freed by the caller
  // with CoTaskMemFree. The extra element is the terminator, so `--flag` takes seven wchar_t, and
  // an empty text still yields a one-element buffer, not null.
  static HRESULT copy(const std::wstring& text, LPWSTR* out) {
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
  }
  std::wstring arguments_;
};

// Looks through every line calls() returns, not just the newest, so a fragment must be specific
// enough not to match an earlier call of the same test.
bool logged(const std::string& fragment) {
  for (const auto& line : loaded().control->calls()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// Gives each test a freshly reset control and a parent window, and builds engine objects on
// demand: environment() pumps until the environment arrives, and view() goes on from there to the
// controller and its core. Everything runs on the test's own thread, which is therefore also the
// engine's UI thread.
class StandinEngine : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so the bodies use loaded() without checking
    // its pointers.
    ASSERT_NE(loaded().create, nullptr);
    ASSERT_NE(loaded().control, nullptr);
    // A single-threaded apartment, as WebView2 requires of its UI thread. Completions then depend
    // on this thread pumping messages, as pump_until does.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    control().reset();
    // Without a display only message-only windows exist; the engine takes one as the parent
    // (its own child window then cannot be made, which these tests do not look at).
    parent_ =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // Forgotten first, so that work still queued finds no handler of a finished test.
    control().reset();
    // Delivers what is still queued while the parent window exists. The reset after it drops
    // whatever this pumping left in the control, so nothing carries over into the next test.
    control().pump_until_idle(2000);
    control().reset();
    DestroyWindow(parent_);
  }
  Control& control() { return *loaded().control; }

  // Returns an empty pointer if the completion does not arrive before pump_until gives up. The
  // handler writes to the local `created`, which works because this function stays on the stack,
  // pumping, until the handler has run.
  ComPtr<ICoreWebView2Environment> environment() {
    ComPtr<ICoreWebView2Environment> created;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Environment* environment) {
          EXPECT_EQ(error, S_OK);
          // The argument is only lent for the length of the callback, so a reference of our own is
          // needed to return it.
          created = ComPtr<ICoreWebView2Environment>::retain(environment);
          return S_OK;
        });
    // Every environment made here uses the same folder and the same arguments. The engine refuses
    // a folder that is already in use with other arguments, so a test that varies the arguments
    // has to name a different folder.
    auto options = make_com<Options, ICoreWebView2EnvironmentOptions>(L"--flag");
    EXPECT_EQ(loaded().create(nullptr, L"C:\\data", options.get(), handler.get()), S_OK);
    pump_until([&] { return bool(created); });
    return created;
  }
  // What a test holds of one browser view. Members are destroyed in reverse order: the core goes
  // first, then the controller, and the environment last.
  struct View {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> core;
  };
  View view() {
    View result;
    result.environment = environment();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Controller* controller) {
          EXPECT_EQ(error, S_OK);
          result.controller = ComPtr<ICoreWebView2Controller>::retain(controller);
          return S_OK;
        });
    EXPECT_EQ(result.environment->CreateCoreWebView2Controller(parent_, handler.get()), S_OK);
    pump_until([&] { return bool(result.controller); });
    // The core is fetched only once a controller has arrived, so a test that asserts `core` has
    // also established that the controller is there.
    if (result.controller) result.controller->get_CoreWebView2(result.core.put());
    return result;
  }

  HWND parent_ = nullptr;
};

// Checks creation of an environment and execution of a script alike: a counter must still be zero
// when the call returns, and reaches one only after messages have been pumped.
TEST_F(StandinEngine, CompletionHandlersRunFromTheMessageQueueNeverInsideTheCall) {
  int environments = 0;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT, ICoreWebView2Environment*) {
        ++environments;
        return S_OK;
      });
  auto options = make_com<Options, ICoreWebView2EnvironmentOptions>(L"--a --b=\"c\"");
  ASSERT_EQ(loaded().create(nullptr, L"C:\\other", options.get(), handler.get()), S_OK);
  // No message has been dispatched since the call, so a handler run from inside it would already
  // show here.
  EXPECT_EQ(environments, 0);
  // The log escapes quotes inside a logged string: the argument `--b="c"` appears as `--b=\"c\"`.
  EXPECT_TRUE(logged(R"(arguments="--a --b=\"c\"")"));
  EXPECT_TRUE(pump_until([&] { return environments == 1; }));

  // A second environment on that folder with other arguments is refused.
  HRESULT refused = S_OK;
  // The call itself succeeds; the refusal reaches the handler. Options and handler are temporaries
  // that die with this statement, so the completion arrives only if the engine took its own
  // reference to the handler.
  ASSERT_EQ(
      loaded().create(nullptr, L"C:\\other",
                      make_com<Options, ICoreWebView2EnvironmentOptions>(L"--c").get(),
                      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                          [&](HRESULT error, ICoreWebView2Environment*) {
                            refused = error;
                            return S_OK;
                          })
                          .get()),
      S_OK);
  // `refused` starts as S_OK, so a completion that reported success would leave the wait to run
  // out and fail here.
  EXPECT_TRUE(pump_until([&] { return refused != S_OK; }));
  EXPECT_EQ(refused, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

  // view() works on another folder than the one used above, so the refusal does not touch it.
  View created = view();
  ASSERT_TRUE(created.core);
  int scripts = 0;
  std::wstring result;
  auto executed =
      make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT error, LPCWSTR json) {
        EXPECT_EQ(error, S_OK);
        // The JSON text is the engine's and is only lent to the callback; assigning it to the
        // wstring copies it for the check after the pump.
        result = json;
        ++scripts;
        return S_OK;
      });
  ASSERT_EQ(created.core->ExecuteScript(L"1 + 1", executed.get()), S_OK);
  EXPECT_EQ(scripts, 0);
  EXPECT_TRUE(pump_until([&] { return scripts == 1; }));
  EXPECT_EQ(result, L"null");
}

// Calls slot `slot` of a COM object's vtable directly.
template <class... Args>
HRESULT call_slot(void* object, int slot, Args... args) {
  using Method = HRESULT(STDMETHODCALLTYPE*)(void*, Args...);
  // A COM object starts with the pointer to its method table. Slots count from 0 and the first
  // three are QueryInterface, AddRef and Release, so slot 5 of the core is the third method
  // ICoreWebView2 adds itself.
  void** table = *static_cast<void***>(object);
  // The argument types are deduced from the call and nothing checks them against the real method.
  // A test must pass values of the width the method takes, such as FALSE for a BOOL or 0 for an
  // int-sized enum.
  return reinterpret_cast<Method>(table[slot])(object, args...);
}

// The slot numbers of the engine's binary interface, independent of the declarations' order: a
// placeholder lost or added in webview2_api.h moves the members after it and fails here.
TEST_F(StandinEngine, MembersSitInTheSlotsOfTheBinaryInterface) {
  View created = view();
  ASSERT_TRUE(created.core);
  // The background colour belongs to the extended controller interface. That interface derives
  // from the first one, so the lower controller slots are reached through the same pointer.
  auto controller2 = created.controller.query<ICoreWebView2Controller2>();
  ASSERT_TRUE(controller2);
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(created.core->get_Settings(settings.put()), S_OK);

  // One direct slot call and the fragment of the log line it must leave. The fragment names the
  // method, so a call that landed in a neighbouring slot is told apart even if it also returned
  // S_OK.
  struct Case {
    std::function<HRESULT()> call;
    const char* logged;
  };
  void* core = created.core.get();
  void* controller = controller2.get();
  void* environment = created.environment.get();
  void* settings_object = settings.get();
  // No add call handed out this token. The remove calls only have to accept it and be logged under
  // their own names.
  EventRegistrationToken token{};
  ComPtr<ICoreWebView2WebResourceResponse> response;
  // The lambdas run one by one in the loop below, not while the table is built. The order matters
  // at the end: Close comes last because a closed view answers later calls with an error.
  const std::vector<Case> cases = {
      {[&] { return call_slot(core, 5, L"https://a.example/"); },
       "].Navigate(\"https://a.example/\")"},
      {[&] { return call_slot(core, 27, L"s();", nullptr); },
       "].AddScriptToExecuteOnDocumentCreated(\"s();\")"},
      {[&] { return call_slot(core, 29, L"x();", nullptr); }, "].ExecuteScript(\"x();\")"},
      {[&] { return call_slot(core, 31); }, "].Reload()"},
      {[&] { return call_slot(core, 32, L"{\"a\":1}"); }, "].PostWebMessageAsJson("},
      {[&] { return call_slot(core, 43); }, "].Stop()"},
      {[&] { return call_slot(core, 35, token); }, "].remove_WebMessageReceived("},
      {[&] { return call_slot(core, 45, token); }, "].remove_NewWindowRequested("},
      {[&] { return call_slot(core, 26, token); }, "].remove_ProcessFailed("},
      {[&] { return call_slot(core, 18, token); }, "].remove_FrameNavigationStarting("},
      {[&] { return call_slot(core, 56, token); }, "].remove_WebResourceRequested("},
      {[&] { return call_slot(core, 57, L"https://x/*", 0); },
       "].AddWebResourceRequestedFilter(\"https://x/*\", 0)"},
      {[&] { return call_slot(controller, 4, FALSE); }, "].put_IsVisible(0)"},
      {[&] { return call_slot(controller, 12, 0); }, "].MoveFocus(0)"},
      {[&] { return call_slot(controller, 23); }, "].NotifyParentWindowPositionChanged()"},
      {[&] {
         // The structure is passed by value with its members in the order alpha, red, green, blue,
         // as the logged fragment spells out: this one is opaque black.
         return call_slot(controller, 27, COREWEBVIEW2_COLOR{255, 0, 0, 0});
       },
       "].put_DefaultBackgroundColor(A=255, R=0, G=0, B=0)"},
      {[&] { return call_slot(settings_object, 4, FALSE); }, "].put_IsScriptEnabled(0)"},
      {[&] { return call_slot(settings_object, 12, FALSE); }, "].put_AreDevToolsEnabled(0)"},
      {[&] { return call_slot(settings_object, 14, FALSE); },
       "].put_AreDefaultContextMenusEnabled(0)"},
      {[&] { return call_slot(settings_object, 16, FALSE); }, "].put_AreHostObjectsAllowed(0)"},
      {[&] { return call_slot(settings_object, 18, FALSE); }, "].put_IsZoomControlEnabled(0)"},
      {[&] {
         // The cast makes the template deduce a stream pointer for the body, where a bare nullptr
         // would be deduced as nullptr_t.
         return call_slot(environment, 4, static_cast<IStream*>(nullptr), 204, L"No Content",
                          L"A: b", response.put());
       },
       "CreateWebResourceResponse(null, 204, \"No Content\", \"A: b\")"},
      {[&] { return call_slot(controller, 24); }, "].Close()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(c.call(), S_OK);
    auto calls = control().calls();
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    // Only the newest line counts. On a mismatch that line is printed and shows which method
    // really sat in the slot.
    EXPECT_NE(calls.back().find(c.logged), std::string::npos) << calls.back();
  }
}

TEST_F(StandinEngine, HandlersAndObjectsAreReleased) {
  // The baseline for the comparison at the end. The inner block makes every ComPtr of the test go
  // out of scope before the objects are counted again.
  const int before = control().live_objects();
  {
    View created = view();
    ASSERT_TRUE(created.core);
    // The handler's lambda captures the shared pointer, so the weak pointer expires exactly when
    // the last reference to the handler goes and its lambda is destroyed. That makes the engine's
    // hold on a handler observable.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watched = sentinel;
    EventRegistrationToken first{}, second{};
    {
      // One handler is registered for two events. The block ends the test's own reference to it,
      // leaving just those the engine took.
      auto handler = make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [sentinel](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) { return S_OK; });
      ASSERT_EQ(created.core->add_NavigationStarting(handler.get(), &first), S_OK);
      ASSERT_EQ(created.core->add_FrameNavigationStarting(handler.get(), &second), S_OK);
    }
    // Without this the test's own copy would keep the value alive and the weak pointer could not
    // expire.
    sentinel.reset();
    EXPECT_FALSE(watched.expired());  // the engine holds the handler while it is registered
    EXPECT_EQ(control().handler_count(0, "NavigationStarting"), 1);
    EXPECT_TRUE(control().fire_navigation_starting(0, "https://a.example/", true, false) == false);
    ASSERT_EQ(created.core->remove_NavigationStarting(first), S_OK);
    EXPECT_EQ(control().handler_count(0, "NavigationStarting"), 0);
    EXPECT_FALSE(watched.expired());  // still registered for frames
    ASSERT_EQ(created.core->remove_FrameNavigationStarting(second), S_OK);
    // The second removal drops the last registration, and the handler must go at once, with no
    // pumping in between.
    EXPECT_TRUE(watched.expired());

    auto closed_sentinel = std::make_shared<int>(0);
    watched = closed_sentinel;
    // The same watch on a handler that is never removed by its token: here closing the controller
    // has to release it.
    auto handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [closed_sentinel](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
          return S_OK;
        });
    closed_sentinel.reset();
    ASSERT_EQ(created.core->add_WebMessageReceived(handler.get(), &first), S_OK);
    handler.reset();
    ASSERT_EQ(created.controller->Close(), S_OK);
    EXPECT_TRUE(watched.expired());  // a closed view lets go of its handlers
    // The core is still referenced here, so the object outlives the view and must answer with an
    // error code.
    EXPECT_EQ(created.core->Navigate(L"https://a.example/"),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    // Events aimed at the closed view find no handler left to run. Pumping then finishes queued
    // work, which might otherwise still hold objects when they are counted.
    control().fire_web_message(0, "https://a.example/", "1");
    control().fire_new_window_requested(0, "https://b.example/", true);
    control().pump_until_idle(2000);
  }
  control().reset();
  EXPECT_EQ(control().live_objects(), before);
}

// The record of one navigation. A test assigns a fresh Seen before the next one, while the
// handlers keep referring to the same object. UNKNOWN is also the status that goes with success,
// so `status` means something only together with `success`.
struct Seen {
  std::vector<std::string> events;
  bool completed = false;
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
};

// Registers handlers that note every event of a navigation in `seen`; `answer` handles the
// web-resource request.
void watch(ICoreWebView2* core, Seen& seen,
           std::function<void(ICoreWebView2WebResourceRequestedEventArgs*)> answer) {
  // Each add overwrites the token, so these handlers cannot be removed one by one and stay until
  // the view closes. `seen`, and whatever `answer` captures by reference, must therefore outlive
  // the last event delivered.
  EventRegistrationToken token;
  core->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [&seen](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            seen.events.push_back("starting");
            if (std::wstring(uri).find(L"cancel") != std::wstring::npos) args->put_Cancel(TRUE);
            CoTaskMemFree(uri);
            return S_OK;
          })
          .get(),
      &token);
  // This event comes only for addresses that a filter covers, and watch() adds no filter; the test
  // does that itself.
  core->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [&seen, answer](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            seen.events.push_back("resource");
            answer(args);
            return S_OK;
          })
          .get(),
      &token);
  core->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          [&seen](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            seen.events.push_back("completed");
            // Set before the two values below, yet a waiting test cannot see it too early:
            // pump_until asks its condition on this same thread, after the handler has returned.
            seen.completed = true;
            args->get_IsSuccess(&seen.success);
            args->get_WebErrorStatus(&seen.status);
            return S_OK;
          })
          .get(),
      &token);
}

TEST_F(StandinEngine, NavigateRunsStartingThenTheResourceHandlerThenCompleted) {
  View created = view();
  ASSERT_TRUE(created.core);
  // Covers app.internal alone. The game.example case below relies on that: it succeeds with no
  // resource event.
  ASSERT_EQ(created.core->AddWebResourceRequestedFilter(L"https://app.internal/*",
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            S_OK);
  // Declared outside the handler so that the deferral survives the handler's return and the test
  // can complete it later.
  ComPtr<ICoreWebView2Deferral> deferral;
  ICoreWebView2Environment* environment = created.environment.get();
  Seen seen;
  watch(created.core.get(), seen, [&](ICoreWebView2WebResourceRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    args->get_Request(request.put());
    request->get_Uri(&uri);
    std::wstring address = uri;
    CoTaskMemFree(uri);
    // Leaving without a response is a case of its own: the navigation still completes, but fails
    // with HOST_NAME_NOT_RESOLVED.
    if (address.find(L"missing") != std::wstring::npos) return;  // no response
    // The response is still set further down; the deferral only postpones the moment the engine
    // uses it.
    if (address.find(L"later") != std::wstring::npos) args->GetDeferral(deferral.put());
    // attach takes over the reference that SHCreateMemStream returns. The length of 9 is the
    // markup without its terminator (3 + 2 + 4 characters), and the log check below expects the
    // same 9 bytes.
    ComPtr<IStream> body =
        ComPtr<IStream>::attach(SHCreateMemStream(reinterpret_cast<const BYTE*>("<p>hi</p>"), 9));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // The header block is one string with CRLF between its lines, which the log check below
    // expects to be counted as 2 headers.
    environment->CreateWebResourceResponse(
        body.get(), 200, L"OK", L"Content-Type: text/html\r\nX-Policy: none", response.put());
    args->put_Response(response.get());
  });

  struct Case {
    const wchar_t* address;
    std::vector<std::string> events;
    BOOL success;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
  };
  // The four ways through a navigation: answered, left unanswered, cancelled at the start, and
  // outside the filter.
  const std::vector<Case> cases = {
      {L"https://app.internal/index.html",
       {"starting", "resource", "completed"},
       TRUE,
       COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
      {L"https://app.internal/missing",
       {"starting", "resource", "completed"},
       FALSE,
       COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
      {L"https://app.internal/cancel",
       {"starting", "completed"},
       FALSE,
       COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
      {L"https://game.example/",
       {"starting", "completed"},
       TRUE,
       COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address, c.address + wcslen(c.address)));
    // Starts an empty record, so that events and the completed flag of the previous case cannot
    // satisfy this one.
    seen = Seen{};
    ASSERT_EQ(created.core->Navigate(c.address), S_OK);
    EXPECT_TRUE(seen.events.empty());  // nothing happens inside Navigate
    EXPECT_TRUE(pump_until([&] { return seen.completed; }));
    EXPECT_EQ(seen.events, c.events);
    EXPECT_EQ(seen.success, c.success);
    EXPECT_EQ(seen.status, c.status);
  }
  EXPECT_TRUE(logged(R"(-> 200 "OK", 2 headers, 9 bytes)"));

  // The engine asks the launcher only for what a filter covers.
  auto answer = control().fire_web_resource_requested(0, "https://app.internal/splash.css", "GET");
  // Raised through the control, without a navigation. The address holds neither marker the handler
  // looks for, so it gets the ordinary body.
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.body, "<p>hi</p>");
  EXPECT_FALSE(control().fire_web_resource_requested(0, "https://other.example/", "GET").answered);

  // A deferral holds the navigation until it completes.
  seen = Seen{};
  ASSERT_EQ(created.core->Navigate(L"https://app.internal/later"), S_OK);
  control().pump_until_idle(2000);
  // Everything deliverable has been delivered and completed is still absent, although the response
  // was set before the handler returned.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"starting", "resource"}));
  ASSERT_TRUE(deferral);
  ASSERT_EQ(deferral->Complete(), S_OK);
  EXPECT_TRUE(pump_until([&] { return seen.completed; }));
  EXPECT_TRUE(seen.success);
}

TEST_F(StandinEngine, ScenarioPlaysThePagesPart) {
  // An empty string means the scenario was accepted. It is set before the view exists so that the
  // rules are in place for the first load. The 6 in the load-fail rule is the error status of that
  // load, checked at the end as SERVER_UNREACHABLE.
  ASSERT_EQ(
      control().set_scenario("load-fail https://down.example/ 6\n"
                             "on-load https://app.internal/index.html post {\"key\":\"@KEY@\"}\n"),
      "");
  View created = view();
  ASSERT_TRUE(created.core);
  std::vector<std::wstring> messages;
  EventRegistrationToken token;
  created.core->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR source = nullptr, json = nullptr;
            args->get_Source(&source);
            args->get_WebMessageAsJson(&json);
            // Joins the source address and the JSON with a space, so that one comparison checks
            // both.
            messages.push_back(std::wstring(source) + L" " + json);
            CoTaskMemFree(source);
            CoTaskMemFree(json);
            return S_OK;
          })
          .get(),
      &token);
  created.core->AddScriptToExecuteOnDocumentCreated(
      L"if (window === window.top) { const invokeKey = \"k-42\"; }", nullptr);
  created.core->Navigate(L"https://app.internal/index.html");
  EXPECT_TRUE(pump_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages,
            std::vector<std::wstring>{L"https://app.internal/index.html {\"key\":\"k-42\"}"});

  // A script that replaces the location navigates, relative to the document.
  Seen seen;
  // Registered only after the first page has loaded, so `seen` records just the navigation the
  // script starts. The test adds no filter, which is why the resource handler can be empty.
  watch(created.core.get(), seen, [](ICoreWebView2WebResourceRequestedEventArgs*) {});
  created.core->ExecuteScript(L"location.replace(\"status.html?state=update\")", nullptr);
  EXPECT_TRUE(pump_until([&] { return seen.completed; }));
  EXPECT_TRUE(
      logged(R"(event NavigationStarting[0]("https://app.internal/status.html?state=update")"));

  seen = Seen{};
  created.core->Navigate(L"https://down.example/");
  EXPECT_TRUE(pump_until([&] { return seen.completed; }));
  EXPECT_FALSE(seen.success);
  EXPECT_EQ(seen.status, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE);
  EXPECT_EQ(messages.size(), 1u);  // no rule for these documents
}

// Out of process the scenario comes from the file CINDERHOLD_STANDIN_SCENARIO names and the log
// goes to the file CINDERHOLD_STANDIN_LOG names, appended with the process id.
TEST_F(StandinEngine, ReadsItsScenarioFileAndWritesItsLogFile) {
  wchar_t folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  std::wstring scenario = std::wstring(folder) + L"standin-scenario.txt";
  std::wstring log = std::wstring(folder) + L"standin-log.txt";
  // The log is appended to, so one left by an earlier run would spoil the exact comparison below.
  DeleteFileW(log.c_str());
  HANDLE file = CreateFileW(scenario.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The comment line and the CRLF line endings are part of the test: the scenario reader has to
  // cope with both.
  const char text[] = "# the runtime is not installed\r\nenvironment missing\r\n";
  DWORD written = 0;
  // One byte less than the array, to keep the terminator out of the file.
  WriteFile(file, text, sizeof text - 1, &written, nullptr);
  CloseHandle(file);
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_SCENARIO", scenario.c_str());
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_LOG", log.c_str());
  // The variables take effect through this reset; the create call below already behaves as the
  // file says.
  control().reset();

  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  EXPECT_EQ(loaded().create(nullptr, nullptr, nullptr, handler.get()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  // Cleared before the next reset, or that reset and those of later tests would pick up this
  // scenario and log again.
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_SCENARIO", nullptr);
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_LOG", nullptr);
  control().reset();  // closes the log file
  file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char content[4096];
  DWORD read = 0;
  ReadFile(file, content, sizeof content, &read, nullptr);
  CloseHandle(file);
  // The whole file is compared, so a single extra line would fail. The buffer has no terminator,
  // hence the length from ReadFile.
  EXPECT_EQ(std::string(content, read),
            std::to_string(GetCurrentProcessId()) +
                " CreateCoreWebView2EnvironmentWithOptions(null, null, no options) -> runtime "
                "missing\n");
  DeleteFileW(log.c_str());
  DeleteFileW(scenario.c_str());
}

TEST_F(StandinEngine, MissingRuntimeAnswersAtOnceAndKeepsNoHandler) {
  ASSERT_EQ(control().set_scenario("environment missing"), "");
  int calls = 0;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT, ICoreWebView2Environment*) {
        ++calls;
        return S_OK;
      });
  // The error is the return value of the call itself, unlike the refused arguments, which are
  // reported to the handler.
  EXPECT_EQ(loaded().create(nullptr, nullptr, nullptr, handler.get()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Gives a completion queued by mistake the chance to run before the count is checked.
  control().pump_until_idle(2000);
  EXPECT_EQ(calls, 0);
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* raw = handler.get();
  // COM offers no way to read a reference count, but Release returns what remains. With only our
  // reference it goes from 1 to 2 and back to 1; a handler kept by the engine would give 2.
  raw->AddRef();
  EXPECT_EQ(raw->Release(), 1u);  // only ours
}

TEST_F(StandinEngine, TellsStringsNeverFreedFromStringsFreedThoughLent) {
  View created = view();
  ASSERT_TRUE(created.core);
  control().pump_until_idle(2000);
  ASSERT_EQ(created.core->Navigate(L"https://a.example/"), S_OK);
  control().pump_until_idle(2000);
  // An ordinary navigation leaves no faults behind, so those reported below come from the
  // deliberate mistakes alone.
  EXPECT_EQ(control().string_faults(), std::vector<std::string>{});

  // Two copies of the same address: one is held on to so that it counts as never freed, the other
  // is freed properly and must not be reported.
  LPWSTR kept = nullptr, freed = nullptr;
  ASSERT_EQ(created.core->get_Source(&kept), S_OK);
  ASSERT_EQ(created.core->get_Source(&freed), S_OK);
  CoTaskMemFree(freed);
  bool ran = false;
  ASSERT_EQ(created.core->ExecuteScript(
                L"1", make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT,
                                                                                   LPCWSTR result) {
                        // Wrong: the result stays the engine's.
                        CoTaskMemFree(const_cast<LPWSTR>(result));
                        ran = true;
                        return S_OK;
                      }).get()),
            S_OK);
  EXPECT_TRUE(pump_until([&] { return ran; }));
  EXPECT_EQ(control().string_faults(),
            (std::vector<std::string>{R"(freed by the launcher, though only lent to it: "null")",
                                      R"(never freed: "https://a.example/")"}));
  // Freeing the string late removes its fault, as the list reflects what is outstanding when
  // asked. Freeing a lent string cannot be undone, so that one entry remains.
  CoTaskMemFree(kept);
  EXPECT_EQ(control().string_faults().size(), 1u);
}

TEST_F(StandinEngine, CallsFromAnotherThreadAreRefused) {
  View created = view();
  ASSERT_TRUE(created.core);
  HRESULT navigate = S_OK;
  // Joined at once while this thread pumps nothing, so the refusal must come straight back from
  // the call, without any help from the UI thread. The join also makes the result readable here.
  std::thread([&] { navigate = created.core->Navigate(L"https://a.example/"); }).join();
  EXPECT_EQ(navigate, RPC_E_WRONG_THREAD);

  // The control raises events on the UI thread for a test thread, which waits for them.
  DWORD handler_thread = 0;
  EventRegistrationToken token;
  created.core->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
            handler_thread = GetCurrentThreadId();
            return S_OK;
          })
          .get(),
      &token);
  bool done = false;
  // This thread blocks inside the fire call until the UI thread has run the handler. `done` is set
  // after that and read only after the join, so a plain bool is enough.
  std::thread other([&] {
    control().fire_web_message(0, "https://a.example/", "\"hi\"");
    done = true;
  });
  // Pumping has to come before the join: joining first would leave each thread waiting for the
  // other.
  EXPECT_TRUE(pump_until([&] { return handler_thread != 0; }));
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(handler_thread, GetCurrentThreadId());
}

// A plain test without the fixture: the parser is called directly and needs neither the engine nor
// a window.
TEST(StandinScenario, RejectsMalformedLinesNamingThem) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"environment fail", "line 1"},
      {"# comment\n\nenvironment sometimes", "line 3"},
      {"on-load https://a/ dance", "line 1"},
      {"on-load https://a/ after x post 1", "line 1"},
      {"on-load https://a/ close now", "line 1"},
      {"on-load https://a/ post", "line 1"},
      {"load-fail https://a/", "line 1"},
      {"frobnicate", "unknown directive"},
  };
  for (const auto& [text, expected] : cases) {
    std::string error;
    EXPECT_FALSE(standin::parse_scenario(text, error)) << text;
    EXPECT_NE(error.find(expected), std::string::npos) << text << ": " << error;
  }
  std::string error;
  auto scenario = standin::parse_scenario(
      "environment fail 0x80004005\non-load https://a/ after 4050 post {\"a\": 1}\n", error);
  ASSERT_TRUE(scenario) << error;
  // The code does not fit a signed 32-bit long as a positive number, so the cast gives the
  // negative value that an HRESULT has on Windows.
  EXPECT_EQ(scenario->environment_error, static_cast<long>(0x80004005));
  ASSERT_EQ(scenario->page_actions.size(), 1u);
  EXPECT_EQ(scenario->page_actions[0].delay_ms, 4050);
  // The argument is the rest of the line: the space inside the JSON is kept and does not split it.
  EXPECT_EQ(scenario->page_actions[0].argument, "{\"a\": 1}");
}

TEST(StandinScenario, ResolvesThePagesAddresses) {
  // A leading slash replaces the whole path, dropping `/dir`; a bare query keeps the document's
  // path; a reference with its own scheme comes back unchanged, even one without slashes such as
  // mailto.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status.html?state=update", "https://app.internal/status.html?state=update"},
      {"/assets/a.png", "https://app.internal/assets/a.png"},
      {"?x=1", "https://app.internal/dir/index.html?x=1"},
      {"https://other.example/p", "https://other.example/p"},
      {"mailto:a@b.example", "mailto:a@b.example"},
  };
  for (const auto& [reference, expected] : cases) {
    // The first reference is resolved against a document at the root, the others against one in a
    // folder, where keeping or dropping the folder shows.
    std::string base = reference == "status.html?state=update"
                           ? "https://app.internal/index.html"
                           : "https://app.internal/dir/index.html";
    EXPECT_EQ(standin::resolve_address(base, reference), expected) << reference;
  }
  EXPECT_TRUE(standin::wildcard_match("https://app.internal/*", "https://app.internal/a/b"));
  // The slash before the star must match literally, so a longer host name that merely begins with
  // app.internal is not covered.
  EXPECT_FALSE(standin::wildcard_match("https://app.internal/*", "https://app.internal.evil/"));
}

}  // namespace
}  // namespace cinderhold::shell::webview2
