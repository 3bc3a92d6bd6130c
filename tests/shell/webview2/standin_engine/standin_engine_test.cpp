// The stand-in engine itself: the habits of the real engine that the backend must be written
// against (asynchronous completions, references released, the two forms of web-resource filters),
// and the scripted behaviour that the backend's tests rely on.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "scenario.h"
#include "shell/webview2/com.h"
#include "shell/webview2/engine_interfaces.h"

namespace cinderhold::shell::webview2 {
namespace {

using standin::Control;

// Either pointer stays null when the library or its export is not found; the fixture's SetUp turns
// that into a failed test.
struct Loaded {
  CreateEnvironmentWithOptionsFn create = nullptr;
  Control* control = nullptr;
};

// The stand-in stays loaded for the whole program, as the launcher keeps its engine.
const Loaded& loaded() {
  // A local static is initialised once, on the first call, so every test talks to the same engine
  // and the same control. This is why each test has to start from a reset.
  static const Loaded engine = [] {
    Loaded result;
    HMODULE module = LoadLibraryA(WEBVIEW2_STANDIN_LIBRARY);
    if (!module) return result;
    // Through void*: a FARPROC is no function type of its own.
    result.create = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentWithOptionsName)));
    auto control = reinterpret_cast<standin::ControlFn>(
        reinterpret_cast<void*>(GetProcAddress(module, standin::kControlExport)));
    if (control) result.control = control();
    return result;
  }();
  return engine;
}

// Waits for work that arrives through this thread's message queue. Each of the 1000 rounds sleeps
// at most 10 ms, and any message ends the sleep early, so an idle wait gives up after about ten
// seconds. The condition is asked once more at the end, so work done in the last round still
// counts.
bool pump_until(const std::function<bool()>& done) {
  for (int round = 0; round < 1000 && !done(); ++round) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return done();
}

// The smallest options object the tests need: the arguments are fixed at construction, the other
// strings are empty, and every setter refuses. The engine can therefore only read from it.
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
  // COM hands strings out as memory that the caller frees with CoTaskMemFree, so each getter makes
  // a fresh copy. The extra element carries the terminator: "--flag" needs seven wchar_t, not six.
  static HRESULT copy(const std::wstring& text, LPWSTR* out) {
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
  }
  std::wstring arguments_;
};

// Looks for the fragment anywhere in any line of the control's log, so a match may come from an
// earlier step of the same test. Fragments should be specific enough to name one event.
bool logged(const std::string& fragment) {
  for (const auto& line : loaded().control->calls()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// Gives each test a freshly reset engine, a parent window and helpers that make an environment or
// a whole view and wait for it. Views and environments are numbered from 0 after a reset, which is
// why the tests can write ids such as 0 straight into calls and expected log lines.
class StandinEngine : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test's body from running, so the bodies use the engine
    // and its control without asking again.
    ASSERT_NE(loaded().create, nullptr);
    ASSERT_NE(loaded().control, nullptr);
    // The thread joins a single-threaded apartment, the kind WebView2 is used from, and has to
    // pump messages for completions to arrive.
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
    control().pump_until_idle(2000);
    control().reset();
    // The window goes last, after the reset and the pumping, because destroying the parent of a
    // controller still being made changes how that creation ends.
    DestroyWindow(parent_);
  }
  Control& control() { return *loaded().control; }

  // Starts a creation and pumps until its handler has run. The handler writes to a local variable
  // by reference, which works because the wait happens inside this method. The result is null when
  // no environment came, so callers assert on it or on the view made from it.
  ComPtr<ICoreWebView2Environment> environment() {
    ComPtr<ICoreWebView2Environment> created;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&](HRESULT error, ICoreWebView2Environment* environment) {
          EXPECT_EQ(error, S_OK);
          // The pointer is lent to the handler for the length of the call; keeping the environment
          // beyond it takes a reference of our own.
          created = ComPtr<ICoreWebView2Environment>::retain(environment);
          return S_OK;
        });
    // Folder and arguments are the same on each call on purpose: a second environment on one
    // folder with other arguments is refused, and several tests call this more than once.
    auto options = make_com<Options, ICoreWebView2EnvironmentOptions>(L"--flag");
    EXPECT_EQ(loaded().create(nullptr, L"C:\\data", options.get(), handler.get()), S_OK);
    pump_until([&] { return bool(created); });
    return created;
  }
  // Members are destroyed in reverse order, so the core and the controller are released before the
  // environment they came from.
  struct View {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> core;
  };
  // Each call makes an environment of its own as well as a controller. Tests that need two views
  // on one environment must create the second controller themselves.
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
    // The core exists only through its controller, so a failed creation leaves it null; asserting
    // on the core therefore covers the controller too.
    if (result.controller) result.controller->get_CoreWebView2(result.core.put());
    return result;
  }

  HWND parent_ = nullptr;
};

// Checks the count right after each call and again after pumping: 0 and then 1 shows that the
// completion was queued and that it ran once by then. The same is done for a script's result.
TEST_F(StandinEngine, CompletionHandlersRunFromTheMessageQueueNeverInsideTheCall) {
  int environments = 0;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT, ICoreWebView2Environment*) {
        ++environments;
        return S_OK;
      });
  auto options = make_com<Options, ICoreWebView2EnvironmentOptions>(L"--a --b=\"c\"");
  ASSERT_EQ(loaded().create(nullptr, L"C:\\other", options.get(), handler.get()), S_OK);
  // No message has been pumped since the call, so a handler that had run by now would have run
  // inside it.
  EXPECT_EQ(environments, 0);
  EXPECT_TRUE(logged(R"(arguments="--a --b=\"c\"")"));
  EXPECT_TRUE(pump_until([&] { return environments == 1; }));

  // A second environment on that folder with other arguments is refused.
  HRESULT refused = S_OK;
  // The options and the handler are temporaries that lose our references at the end of this
  // statement, so the completion also shows that the engine holds the handler until it has called
  // it.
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
  // The refusal comes through the handler while the call itself answers S_OK. The variable starts
  // as S_OK, so a changed value is the sign that the handler ran.
  EXPECT_TRUE(pump_until([&] { return refused != S_OK; }));
  EXPECT_EQ(refused, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

  // The view's environment uses another folder, so the arguments already bound to this one do not
  // get it refused.
  View created = view();
  ASSERT_TRUE(created.core);
  int scripts = 0;
  std::wstring result;
  auto executed =
      make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT error, LPCWSTR json) {
        EXPECT_EQ(error, S_OK);
        result = json;
        ++scripts;
        return S_OK;
      });
  ASSERT_EQ(created.core->ExecuteScript(L"1 + 1", executed.get()), S_OK);
  EXPECT_EQ(scripts, 0);
  EXPECT_TRUE(pump_until([&] { return scripts == 1; }));
  // No scenario rule names this script, so the answer is JSON's null, and not the sum a real
  // engine would give.
  EXPECT_EQ(result, L"null");
}

// What the stand-in leaves out answers E_NOTIMPL, through the stubs written from the SDK's
// header, and the log names the member, so that a backend relying on one is seen.
TEST_F(StandinEngine, MembersLeftOutAnswerNotImplementedAndAreLogged) {
  View created = view();
  ASSERT_TRUE(created.core);
  auto core22 = created.core.query<ICoreWebView2_22>();
  ASSERT_TRUE(core22);
  BOOL muted = FALSE;
  LPWSTR version = nullptr;
  // Pairs a call with the log line it must leave. The calls are stored as functions so that each
  // runs inside the loop, just before the log is read.
  struct Case {
    std::function<HRESULT()> call;
    const char* logged;
  };
  // One member from each kind of object, with the newer view interface as well: it logs under the
  // same name and number as the plain view, since both are one object.
  const std::vector<Case> cases = {
      {[&] { return created.core->NavigateToString(L"<p>"); },
       "ICoreWebView2[0].NavigateToString() -> E_NOTIMPL"},
      {[&] { return core22->get_IsMuted(&muted); }, "ICoreWebView2[0].get_IsMuted() -> E_NOTIMPL"},
      {[&] { return created.controller->put_ZoomFactor(2.0); },
       "ICoreWebView2Controller[0].put_ZoomFactor() -> E_NOTIMPL"},
      {[&] { return created.environment->get_BrowserVersionString(&version); },
       "ICoreWebView2Environment[0].get_BrowserVersionString() -> E_NOTIMPL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(c.call(), E_NOTIMPL);
    auto calls = control().calls();
    ASSERT_FALSE(calls.empty());
    // The line must be the last one and match in full, so a call that logged something more, or
    // under another name, would fail here.
    EXPECT_EQ(calls.back(), c.logged);
  }
}

// Counts references through a shared_ptr captured by the handlers: the weak_ptr expires at the
// moment the last handler holding it is destroyed. Removal and Close are checked this way, and the
// count of live objects at the end covers everything else.
TEST_F(StandinEngine, HandlersAndObjectsAreReleased) {
  const int before = control().live_objects();
  {
    View created = view();
    ASSERT_TRUE(created.core);
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watched = sentinel;
    EventRegistrationToken first{}, second{};
    {
      auto handler = make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [sentinel](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) { return S_OK; });
      ASSERT_EQ(created.core->add_NavigationStarting(handler.get(), &first), S_OK);
      // The same handler object is registered for a second event, so it has to survive the removal
      // of the first registration.
      ASSERT_EQ(created.core->add_FrameNavigationStarting(handler.get(), &second), S_OK);
    }
    // With the local handler gone at the end of the block and this pointer dropped, whatever still
    // holds the value holds it through the engine.
    sentinel.reset();
    EXPECT_FALSE(watched.expired());  // the engine holds the handler while it is registered
    EXPECT_EQ(control().handler_count(0, "NavigationStarting"), 1);
    // The handler leaves Cancel alone, so the control is expected to answer false.
    EXPECT_TRUE(control().fire_navigation_starting(0, "https://a.example/", true, false) == false);
    ASSERT_EQ(created.core->remove_NavigationStarting(first), S_OK);
    EXPECT_EQ(control().handler_count(0, "NavigationStarting"), 0);
    EXPECT_FALSE(watched.expired());  // still registered for frames
    ASSERT_EQ(created.core->remove_FrameNavigationStarting(second), S_OK);
    // Checked without pumping in between: the reference must be gone when the removal returns.
    EXPECT_TRUE(watched.expired());

    // A second value is watched for the other way out, closing the view with a handler still
    // registered. The handler's own variable lives in this scope, so it has to be reset by hand
    // before Close.
    auto closed_sentinel = std::make_shared<int>(0);
    watched = closed_sentinel;
    auto handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [closed_sentinel](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
          return S_OK;
        });
    closed_sentinel.reset();
    ASSERT_EQ(created.core->add_WebMessageReceived(handler.get(), &first), S_OK);
    handler.reset();
    ASSERT_EQ(created.controller->Close(), S_OK);
    EXPECT_TRUE(watched.expired());  // a closed view lets go of its handlers
    // The core can still be called after Close because we hold a reference, but it must refuse
    // work instead of starting a navigation.
    EXPECT_EQ(created.core->Navigate(L"https://a.example/"),
              HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    // Events raised on the closed view must find no handler and do no harm; pumping gives anything
    // they queued the time to run.
    control().fire_web_message(0, "https://a.example/", "1");
    control().fire_new_window_requested(0, "https://b.example/", true);
    control().pump_until_idle(2000);
  }
  // The first count was taken shortly after SetUp's reset, so the second is taken after one too,
  // and after the block has released the view.
  control().reset();
  EXPECT_EQ(control().live_objects(), before);
}

// The result of one navigation, set back by assigning a new Seen before the next. An http_status
// still at -1 means that no status could be asked for, while 0 is a real answer: the navigation
// ended without a response from the host.
struct Seen {
  std::vector<std::string> events;
  bool completed = false;
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  int http_status = -1;  // ICoreWebView2NavigationCompletedEventArgs2's
};

// Registers handlers that note every event of a navigation in `seen`; `answer` handles the
// web-resource request.
void watch(ICoreWebView2* core, Seen& seen,
           std::function<void(ICoreWebView2WebResourceRequestedEventArgs*)> answer) {
  // One token serves all three registrations and is overwritten each time, since these handlers
  // are never removed one by one. They hold a reference to `seen`, which must stay in place for as
  // long as events can still be raised.
  EventRegistrationToken token;
  core->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [&seen](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            seen.events.push_back("starting");
            // The address decides: a test cancels a navigation by putting "cancel" into its
            // target.
            if (std::wstring(uri).find(L"cancel") != std::wstring::npos) args->put_Cancel(TRUE);
            CoTaskMemFree(uri);
            return S_OK;
          })
          .get(),
      &token);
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
            seen.completed = true;
            args->get_IsSuccess(&seen.success);
            args->get_WebErrorStatus(&seen.status);
            // The status code lives on a newer interface that older runtimes do not offer, so it
            // is queried for. The arguments are only lent, hence the reference held during the
            // query.
            auto answered = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args)
                                .query<ICoreWebView2NavigationCompletedEventArgs2>();
            if (answered) answered->get_HttpStatusCode(&seen.http_status);
            return S_OK;
          })
          .get(),
      &token);
}

// Drives one view through the four ways a navigation can go, comparing the exact order of events,
// and then holds one open with a deferral. The handler chooses its behaviour by words in the
// address, so each case needs nothing but a target.
TEST_F(StandinEngine, NavigateRunsStartingThenTheResourceHandlerThenCompleted) {
  View created = view();
  ASSERT_TRUE(created.core);
  ASSERT_EQ(created.core->AddWebResourceRequestedFilter(L"https://app.internal/*",
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            S_OK);
  // Declared outside the handler because the deferral has to outlive it; it is completed much
  // later in the test.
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
    if (address.find(L"missing") != std::wstring::npos) return;  // no response
    // The response is still set below. The deferral alone is what keeps the navigation from going
    // on.
    if (address.find(L"later") != std::wstring::npos) args->GetDeferral(deferral.put());
    // The stream is created with a reference that is already ours, so it is attached and not
    // retained. The 9 counts the bytes of the markup without its terminator, which the log repeats
    // as "9 bytes".
    ComPtr<IStream> body =
        ComPtr<IStream>::attach(SHCreateMemStream(reinterpret_cast<const BYTE*>("<p>hi</p>"), 9));
    ComPtr<ICoreWebView2WebResourceResponse> response;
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
  // In order: answered by the handler; heard by the handler but left unanswered; cancelled at its
  // start, so no request is made at all; and outside the filter, so the handler is not asked and
  // the network answers.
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
    // Copying wide characters one by one into a narrow string works here because the addresses are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.address, c.address + wcslen(c.address)));
    // Assigned in place, so the handlers' reference still points at the right object.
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
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.body, "<p>hi</p>");
  // The handler is registered and would answer, but no filter covers this address, so it is not
  // asked.
  EXPECT_FALSE(control().fire_web_resource_requested(0, "https://other.example/", "GET").answered);

  // A deferral holds the navigation until it completes.
  seen = Seen{};
  ASSERT_EQ(created.core->Navigate(L"https://app.internal/later"), S_OK);
  control().pump_until_idle(2000);
  // Even with the queue run until idle there is no "completed" event: the navigation is waiting
  // for the deferral and not just slow.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"starting", "resource"}));
  ASSERT_TRUE(deferral);
  ASSERT_EQ(deferral->Complete(), S_OK);
  EXPECT_TRUE(pump_until([&] { return seen.completed; }));
  EXPECT_TRUE(seen.success);
}

// The plain filter (deprecated) hears the page and the frames of its origin; the one with request
// source kinds hears every document whose kind it names, iframes of other origins included.
TEST_F(StandinEngine, OnlyFiltersWithSourceKindsHearCrossOriginFrames) {
  // Registers three filters on one view, each with its own host, so that the host in an address
  // tells which filter is being tried. The handler answers everything it hears, which makes
  // "answered" the same as "heard".
  View created = view();
  ASSERT_TRUE(created.core);
  auto core22 = created.core.query<ICoreWebView2_22>();
  ASSERT_TRUE(core22);
  ASSERT_EQ(created.core->AddWebResourceRequestedFilter(L"https://plain.internal/*",
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            S_OK);
  ASSERT_EQ(core22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                L"https://all.internal/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL),
            S_OK);
  ASSERT_EQ(core22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                L"https://workers.internal/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER),
            S_OK);
  // The second argument is the resource context, 0 for all of them; the last is the mask with
  // every source kind set, printed as an unsigned number.
  EXPECT_TRUE(logged(R"(WithRequestSourceKinds("https://all.internal/*", 0, 4294967295))"));
  // The control lists filters in the order they were added. The plain one has no "kinds=" part,
  // which tells the two forms apart.
  EXPECT_EQ(control().views().at(0).filters,
            (std::vector<std::string>{"https://plain.internal/* 0",
                                      "https://all.internal/* 0 kinds=4294967295",
                                      "https://workers.internal/* 0 kinds=4"}));

  ICoreWebView2Environment* environment = created.environment.get();
  EventRegistrationToken token;
  created.core->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceResponse> response;
            // A response may come without a body; a 204 with empty headers is enough to count as
            // an answer.
            environment->CreateWebResourceResponse(nullptr, 204, L"No Content", L"",
                                                   response.put());
            return args->put_Response(response.get());
          })
          .get(),
      &token);
  using standin::RequestFrom;
  struct Case {
    const char* uri;
    RequestFrom from;
    bool heard;
  };
  // The first two rows differ in the source alone and show the plain filter's limit, the next two
  // show that naming the kinds lifts it. The last filter names service workers only, so even the
  // page itself is not heard.
  const std::vector<Case> cases = {
      {"https://plain.internal/a.css", RequestFrom::kPage, true},
      {"https://plain.internal/a.css", RequestFrom::kCrossOriginFrame, false},
      {"https://all.internal/a.css", RequestFrom::kPage, true},
      {"https://all.internal/a.css", RequestFrom::kCrossOriginFrame, true},
      {"https://workers.internal/a.css", RequestFrom::kPage, false},  // no documents in its kinds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) +
                 (c.from == RequestFrom::kPage ? " from the page" : " from a frame"));
    EXPECT_EQ(control().fire_web_resource_requested(0, c.uri, "GET", c.from).answered, c.heard);
  }
  EXPECT_TRUE(logged(R"(plain.internal/a.css", from a cross-origin frame) not raised: no filter)"));
}

// An older runtime's view has no ICoreWebView2_22, so only the plain filter.
TEST_F(StandinEngine, AnOlderRuntimesViewAnswersNoICoreWebView2_22) {
  // set_scenario answers the parser's error text, so an empty string means the scenario was
  // accepted.
  ASSERT_EQ(control().set_scenario("runtime before-22"), "");
  View created = view();
  ASSERT_TRUE(created.core);
  EXPECT_FALSE(created.core.query<ICoreWebView2_22>());
  // The interface just below is still there, so the runtime is older by one step and does not lack
  // the newer interfaces as a whole.
  EXPECT_TRUE(created.core.query<ICoreWebView2_21>());
  EXPECT_TRUE(logged("ICoreWebView2[0].QueryInterface(ICoreWebView2_22) -> E_NOINTERFACE"));
}

// Plays a page that posts its invoke key, a script that moves the page on, and an address that
// cannot be reached, all in one view and one after the other.
TEST_F(StandinEngine, ScenarioPlaysThePagesPart) {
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
            // Both strings are copies made for the caller, so the handler frees them once it has
            // built its own text.
            LPWSTR source = nullptr, json = nullptr;
            args->get_Source(&source);
            args->get_WebMessageAsJson(&json);
            messages.push_back(std::wstring(source) + L" " + json);
            CoTaskMemFree(source);
            CoTaskMemFree(json);
            return S_OK;
          })
          .get(),
      &token);
  // The key has to be in a document-creation script before the page posts: "@KEY@" in the
  // scenario's message is replaced by the value found there, here k-42.
  created.core->AddScriptToExecuteOnDocumentCreated(
      L"if (window === window.top) { const invokeKey = \"k-42\"; }", nullptr);
  created.core->Navigate(L"https://app.internal/index.html");
  EXPECT_TRUE(pump_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages,
            std::vector<std::wstring>{L"https://app.internal/index.html {\"key\":\"k-42\"}"});

  // A script that replaces the location navigates, relative to the document.
  Seen seen;
  // Registered after the first page has loaded, so the first completion noted is that of the
  // replaced location.
  watch(created.core.get(), seen, [](ICoreWebView2WebResourceRequestedEventArgs*) {});
  // The target is relative and resolves against the current document, so index.html gives way to
  // status.html on the same host with the query kept.
  created.core->ExecuteScript(L"location.replace(\"status.html?state=update\")", nullptr);
  EXPECT_TRUE(pump_until([&] { return seen.completed; }));
  EXPECT_TRUE(
      logged(R"(event NavigationStarting[0]("https://app.internal/status.html?state=update")"));

  seen = Seen{};
  created.core->Navigate(L"https://down.example/");
  EXPECT_TRUE(pump_until([&] { return seen.completed; }));
  EXPECT_FALSE(seen.success);
  // The 6 in the scenario's load-fail line arrives unchanged as the engine's error status.
  EXPECT_EQ(seen.status, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE);
  // The on-load rule names index.html, and neither the status page nor the failed address starts
  // with that prefix.
  EXPECT_EQ(messages.size(), 1u);  // no rule for these documents
}

// Out of process the scenario comes from the file CINDERHOLD_STANDIN_SCENARIO names and the log
// goes to the file CINDERHOLD_STANDIN_LOG names, appended with the process id.
TEST_F(StandinEngine, ReadsItsScenarioFileAndWritesItsLogFile) {
  // Writes a scenario file, points the two variables at it and at a log file, and resets, because
  // that is when they are read. The missing runtime makes a short log, a single line that can be
  // compared in full.
  wchar_t folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  std::wstring scenario = std::wstring(folder) + L"standin-scenario.txt";
  std::wstring log = std::wstring(folder) + L"standin-log.txt";
  // The log is appended to, so a file left from an earlier run would spoil the exact comparison at
  // the end.
  DeleteFileW(log.c_str());
  HANDLE file = CreateFileW(scenario.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The text has a comment line and CR LF endings, so the test also covers a file as a Windows
  // editor would save it.
  const char text[] = "# the runtime is not installed\r\nenvironment missing\r\n";
  DWORD written = 0;
  // The array's size includes the terminating zero, which must not end up in the file.
  WriteFile(file, text, sizeof text - 1, &written, nullptr);
  CloseHandle(file);
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_SCENARIO", scenario.c_str());
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_LOG", log.c_str());
  // The log line tells the background colour's variable too; it is cleared so that the machine's
  // own setting cannot change the expected text.
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
  control().reset();

  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  EXPECT_EQ(loaded().create(nullptr, nullptr, nullptr, handler.get()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  // Both variables are cleared before the reset, or it would read the scenario file and open the
  // log once more, and later tests would run with them.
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
  // The expected text begins with the process id, so that lines of several processes sharing one
  // file can be told apart.
  EXPECT_EQ(std::string(content, read),
            std::to_string(GetCurrentProcessId()) +
                " CreateCoreWebView2EnvironmentWithOptions(null, null, no options, "
                "default_background=unset) -> runtime missing\n");
  DeleteFileW(log.c_str());
  DeleteFileW(scenario.c_str());
}

// A "once" action runs the first time its page loads, and no more: within one process for a
// scenario a test sets, across processes for a scenario file (a marker file beside it), as for a
// launcher and the copy it restarts.
TEST_F(StandinEngine, AOnceActionRunsOnlyTheFirstTime) {
  // Two rules share one prefix. The second runs on every load, so it proves that a page did load
  // where the first stays silent.
  const std::string text =
      "on-load https://a.example/ once post \"first\"\non-load https://a.example/ post \"every\"\n";
  // Makes a view, loads the page twice and returns what it posted. A view that could not be made
  // gives an empty list, which then fails the comparison.
  auto load_twice = [this] {
    View created = view();
    if (!created.core) return std::vector<std::string>{};
    for (int load = 0; load < 2; ++load) {
      created.core->Navigate(L"https://a.example/");
      // Each load is played to its end before the next, so the messages of the two loads cannot
      // mix.
      control().pump_until_idle(2000);
    }
    std::vector<std::string> posted;
    for (const auto& line : control().calls()) {
      // The line is cut from its opening bracket on, which drops the view's number and leaves the
      // address and the message.
      if (line.rfind("event WebMessageReceived[", 0) == 0)
        posted.push_back(line.substr(line.find('(')));
    }
    return posted;
  };
  const std::string first = R"(("https://a.example/", "\"first\""))";
  const std::string every = R"(("https://a.example/", "\"every\""))";

  ASSERT_EQ(control().set_scenario(text), "");
  // The first load posts both messages, the second only the unconditional one.
  EXPECT_EQ(load_twice(), (std::vector<std::string>{first, every, every}));

  wchar_t folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring scenario = std::wstring(folder) + L"standin-once.txt";
  const std::wstring marker = scenario + L".once-1";
  // A marker left by an interrupted run would make the action count as done before it ever ran.
  DeleteFileW(marker.c_str());
  HANDLE file = CreateFileW(scenario.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_SCENARIO", scenario.c_str());
  control().reset();
  const auto in_the_first_process = load_twice();
  control().reset();  // as a process of its own: the scenario is read again
  // The reset forgets what this process remembers, so only the marker file can still keep the
  // action from running again.
  const auto in_the_next_process = load_twice();
  SetEnvironmentVariableW(L"CINDERHOLD_STANDIN_SCENARIO", nullptr);
  control().reset();
  // The results are compared after the variable is cleared and the engine reset, so a mismatch
  // cannot leave the file in force for later tests.
  EXPECT_EQ(in_the_first_process, (std::vector<std::string>{first, every, every}));
  EXPECT_EQ(in_the_next_process, (std::vector<std::string>{every, every}));
  // Deleting it is also a check: success proves that the marker had been written.
  EXPECT_TRUE(DeleteFileW(marker.c_str()));
  DeleteFileW(scenario.c_str());
}

// With no runtime the error is the call's own return value, so the handler must neither be called
// later nor be kept.
TEST_F(StandinEngine, MissingRuntimeAnswersAtOnceAndKeepsNoHandler) {
  ASSERT_EQ(control().set_scenario("environment missing"), "");
  int calls = 0;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT, ICoreWebView2Environment*) {
        ++calls;
        return S_OK;
      });
  EXPECT_EQ(loaded().create(nullptr, nullptr, nullptr, handler.get()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  control().pump_until_idle(2000);
  EXPECT_EQ(calls, 0);
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* raw = handler.get();
  raw->AddRef();
  // Release returns the references that are left. Ours were raised from one to two just before, so
  // 1 means that the engine holds none.
  EXPECT_EQ(raw->Release(), 1u);  // only ours
}

// Makes both mistakes on purpose, one string of our own never freed and one lent string freed, and
// checks that the control reports each in its own words.
TEST_F(StandinEngine, TellsStringsNeverFreedFromStringsFreedThoughLent) {
  View created = view();
  ASSERT_TRUE(created.core);
  control().pump_until_idle(2000);
  ASSERT_EQ(created.core->Navigate(L"https://a.example/"), S_OK);
  control().pump_until_idle(2000);
  // An ordinary navigation comes first, to show that the list is empty while nobody has made a
  // mistake.
  EXPECT_EQ(control().string_faults(), std::vector<std::string>{});

  LPWSTR kept = nullptr, freed = nullptr;
  // Two copies of the same address are taken and one is freed, so a single report for that text
  // shows that allocations are tracked one by one and not by content.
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
  // The captured flag is a local, so the test has to wait here before it goes on to read the
  // faults.
  EXPECT_TRUE(pump_until([&] { return ran; }));
  EXPECT_EQ(control().string_faults(),
            (std::vector<std::string>{R"(freed by the launcher, though only lent to it: "null")",
                                      R"(never freed: "https://a.example/")"}));
  CoTaskMemFree(kept);
  // Freeing the kept string settles its entry, while freeing a lent one cannot be undone, so one
  // fault remains.
  EXPECT_EQ(control().string_faults().size(), 1u);
}

// A call from the wrong thread is refused, whereas the control may be used from any thread: it
// hands the event over to the UI thread and waits.
TEST_F(StandinEngine, CallsFromAnotherThreadAreRefused) {
  View created = view();
  ASSERT_TRUE(created.core);
  HRESULT navigate = S_OK;
  // Joined in the same statement, so the result can be read without further synchronisation.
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
  std::thread other([&] {
    control().fire_web_message(0, "https://a.example/", "\"hi\"");
    done = true;
  });
  // Pumping has to come before the join. The other thread waits until this one has handled the
  // event, so joining first would leave both waiting for each other.
  EXPECT_TRUE(pump_until([&] { return handler_thread != 0; }));
  other.join();
  EXPECT_TRUE(done);
  // The handler ran on the thread that made the view, although another thread asked for the event.
  EXPECT_EQ(handler_thread, GetCurrentThreadId());
}

// "fail ... times <n>": the first n creations fail, through the completion handler, and the later
// ones succeed; without "times" every one fails. The launcher's handler runs as one of the
// engine's handlers.
// A parent window destroyed while its controller is being made aborts the creation.
TEST_F(StandinEngine, AControllerWhoseParentGoesIsAborted) {
  ComPtr<ICoreWebView2Environment> made = environment();
  ASSERT_TRUE(made);
  // A window of its own is used because it gets destroyed; the fixture's window is still needed in
  // TearDown.
  HWND parent =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // An optional tells "not answered yet" from any HRESULT, S_OK included.
  std::optional<HRESULT> answer;
  ASSERT_EQ(made->CreateCoreWebView2Controller(
                parent, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                            [&](HRESULT error, ICoreWebView2Controller* controller) {
                              EXPECT_EQ(controller, nullptr);
                              answer = error;
                              return S_OK;
                            })
                            .get()),
            S_OK);
  // The creation is still queued at this point, since nothing has been pumped, so the parent is
  // gone by the time it is carried out.
  DestroyWindow(parent);
  EXPECT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, std::optional<HRESULT>(E_ABORT));
}

// Runs as many creations as a case has answers, one after the other, and compares the whole list,
// so both the number of failures and the later successes are checked.
TEST_F(StandinEngine, CreationsFailAsOftenAsTheScenarioSays) {
  struct Case {
    const char* scenario;
    bool controller;  // else the environment
    std::vector<HRESULT> answers;
  };
  // These are the codes written in hexadecimal in the scenarios below: ERROR_BUSY is 170, or AA,
  // and gives 0x800700AA; ERROR_INVALID_STATE is 5023, or 139F, and gives 0x8007139F.
  const HRESULT in_use = HRESULT_FROM_WIN32(ERROR_BUSY);
  const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  const std::vector<Case> cases = {
      {"environment fail 0x800700AA times 2", false, {in_use, in_use, S_OK, S_OK}},
      {"environment fail 0x800700AA", false, {in_use, in_use, in_use}},
      {"controller fail 0x8007139F times 1", true, {invalid_state, S_OK, S_OK}},
      {"controller fail 0x8007139F", true, {invalid_state, invalid_state}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Failures are counted from the last reset, so without one a case would go on from the
    // attempts of the case before it.
    control().reset();
    ASSERT_EQ(control().set_scenario(c.scenario), "");
    // Controllers are made from one environment, whose own creation must succeed. The environment
    // cases make theirs inside the loop.
    ComPtr<ICoreWebView2Environment> made = c.controller ? environment() : nullptr;
    std::vector<HRESULT> answers;
    for (std::size_t attempt = 0; attempt < c.answers.size(); ++attempt) {
      std::optional<HRESULT> answer;
      int running = -1;
      // Shared by both kinds of handler. It asks for the number of running handlers from inside
      // the handler, where the one being run must be counted; the start value of -1 cannot be
      // taken for an answer.
      auto note = [&](HRESULT error) {
        answer = error;
        running = control().handlers_running();
        return S_OK;
      };
      if (c.controller) {
        ASSERT_EQ(
            made->CreateCoreWebView2Controller(
                parent_, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                             [&](HRESULT error, ICoreWebView2Controller*) { return note(error); })
                             .get()),
            S_OK);
      } else {
        auto options = make_com<Options, ICoreWebView2EnvironmentOptions>(L"--flag");
        ASSERT_EQ(loaded().create(
                      nullptr, L"C:\\data", options.get(),
                      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                          [&](HRESULT error, ICoreWebView2Environment*) { return note(error); })
                          .get()),
                  S_OK);
      }
      // Each answer is awaited before the next attempt, so the answers come in the order of the
      // attempts.
      ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
      answers.push_back(*answer);
      EXPECT_EQ(running, 1);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(control().handlers_running(), 0);
    EXPECT_TRUE(logged(std::string("standin: ") + (c.controller ? "controller" : "environment") +
                       " creation 1 fails with 0x"));
  }
}

// A failed navigation replaces the page: with the host's answer where one came (an error status,
// or a request for credentials), else with an empty document where the built-in error page is
// switched off and the engine's error page otherwise; the old page's scripted actions stop. A
// cancelled navigation leaves the page as it was.
TEST_F(StandinEngine, AFailedNavigationReplacesThePageACancelledOneDoesNot) {
  // The old page has a message due 500 ms after it has loaded. Each case navigates away before
  // that, so whether the message still comes shows whether the old page survived.
  ASSERT_EQ(control().set_scenario("load-fail https://down.example/ 12\n"
                                   "load-fail https://private.example/ 17\n"
                                   "load-answer https://busy.example/ 503\n"
                                   "on-load https://a.example/ after 500 post \"old page\"\n"),
            "");
  using standin::Document;
  // Gives the target and everything expected of it: the document shown, the address, whether the
  // old page still posts, and both status values.
  struct Case {
    const char* name;
    bool error_page;
    const wchar_t* target;
    Document document;
    std::string source;
    bool old_page_posts;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    int http_status;
  };
  const std::vector<Case> cases = {
      {"error page off", false, L"https://down.example/", Document::kBlank, "https://down.example/",
       false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0},
      {"error page on", true, L"https://down.example/", Document::kErrorPage,
       "https://down.example/", false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0},
      {"cancelled", false, L"https://a.example/cancel", Document::kPage, "https://a.example/", true,
       COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0},
      {"error status", false, L"https://busy.example/", Document::kPage, "https://busy.example/",
       false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503},
      {"credentials asked for", false, L"https://private.example/", Document::kPage,
       "https://private.example/", false,
       COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, 0},
  };
  // Keeps every view open until the end, since the late messages are looked for after the loop.
  std::vector<View> views;
  // Sized in advance because the handlers keep references to the elements; growing the vector
  // would move them away.
  std::vector<Seen> seen(cases.size());
  for (std::size_t id = 0; id < cases.size(); ++id) {
    SCOPED_TRACE(cases[id].name);
    // One view is made per case, so the case's index is also the view's number in the control and
    // in the log.
    views.push_back(view());
    ICoreWebView2* core = views.back().core.get();
    ASSERT_TRUE(core);
    watch(core, seen[id], [](ICoreWebView2WebResourceRequestedEventArgs*) {});
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(core->get_Settings(settings.put()), S_OK);
    // The built-in error page is on unless it is switched off, so the case that wants it leaves
    // the setting alone.
    if (!cases[id].error_page) settings->put_IsBuiltInErrorPageEnabled(FALSE);
    ASSERT_EQ(core->Navigate(L"https://a.example/"), S_OK);
    ASSERT_TRUE(pump_until([&] { return seen[id].completed; }));
    // The starting point is the same for each case: an ordinary page answered with 200.
    EXPECT_EQ(control().views().at(id).document, Document::kPage);
    EXPECT_EQ(seen[id].http_status, 200);
    seen[id] = Seen{};
    ASSERT_EQ(core->Navigate(cases[id].target), S_OK);
    ASSERT_TRUE(pump_until([&] { return seen[id].completed; }));
    EXPECT_FALSE(seen[id].success);
    EXPECT_EQ(seen[id].status, cases[id].status);
    EXPECT_EQ(seen[id].http_status, cases[id].http_status);
  }
  // Every page's scripted action has had its time.
  ASSERT_TRUE(control().pump_until_idle(5000));
  for (std::size_t id = 0; id < cases.size(); ++id) {
    SCOPED_TRACE(cases[id].name);
    // Read again after the waiting, so that the final state is compared and not the one right
    // after the navigation.
    const standin::ViewInfo info = control().views().at(id);
    EXPECT_EQ(info.document, cases[id].document);
    EXPECT_EQ(info.source, cases[id].source);
    // The view's number is part of the text, so a message from another case's page is not mistaken
    // for this one.
    EXPECT_EQ(logged("event WebMessageReceived[" + std::to_string(id) + "]"),
              cases[id].old_page_posts);
  }
}

// The view's history as the engine keeps it: a new document adds an entry, location.replace takes
// the current one's place and a reload keeps it, each telling its kind; "back" goes to the entry
// before the current one (nothing from the first), and a cancelled back leaves the page where it
// was. An older runtime tells no kind, and has no pinch or swipe settings.
TEST_F(StandinEngine, BackMovesThroughTheViewsHistoryAndEachStartTellsItsKind) {
  // Both levels go back as soon as they have loaded, so one Navigate can set off a second
  // navigation without any further call.
  ASSERT_EQ(control().set_scenario("on-load https://game.example/level/1 back\n"
                                   "on-load https://game.example/level/2 back\n"),
            "");
  View created = view();
  ASSERT_TRUE(created.core);
  std::vector<std::wstring> starts;  // "<address> <kind>"
  // Switched on halfway through, this makes the same handler refuse backward navigations and let
  // the others pass.
  bool cancel_backs = false;
  EventRegistrationToken token;
  created.core->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto with_kind = ComPtr<ICoreWebView2NavigationStartingEventArgs>::retain(args)
                                 .query<ICoreWebView2NavigationStartingEventArgs3>();
            COREWEBVIEW2_NAVIGATION_KIND kind{};
            EXPECT_TRUE(with_kind);
            if (with_kind) {
              EXPECT_EQ(with_kind->get_NavigationKind(&kind), S_OK);
            }
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // The kind is noted as a number: 0 for a reload, 1 for back or forward, 2 for a new
            // document.
            starts.push_back(std::wstring(uri) + L" " + std::to_wstring(kind));
            CoTaskMemFree(uri);
            if (cancel_backs && kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .get(),
      &token);
  // Runs one action until the engine is idle and returns the navigations that started meanwhile,
  // those set off by the pages included. Clearing first keeps each expected list down to a single
  // step.
  auto step = [&](auto&& act) {
    starts.clear();
    act();
    EXPECT_TRUE(control().pump_until_idle(5000));
    return starts;
  };
  using Starts = std::vector<std::wstring>;
  const std::wstring start = L"https://game.example/";
  const std::wstring one = start + L"level/1", two = start + L"level/2";
  EXPECT_EQ(step([&] { created.core->Navigate(start.c_str()); }), Starts{start + L" 2"});
  // The start's entry is replaced: level 1 is the first, and going back from it does nothing.
  EXPECT_EQ(step([&] { created.core->ExecuteScript(L"location.replace(\"level/1\")", nullptr); }),
            Starts{one + L" 2"});
  EXPECT_TRUE(logged("standin: view 0 has no history entry before this one: back does nothing"));
  // Level 2 is a new entry; its page goes back to level 1.
  EXPECT_EQ(step([&] { created.core->Navigate(two.c_str()); }), (Starts{two + L" 2", one + L" 1"}));
  // Level 1 has loaded again and asked to go back once more, but it is the first entry, so the
  // list ends there.
  EXPECT_EQ(control().views()[0].source, "https://game.example/level/1");
  // A reload keeps its place in the history, so the page's request to go back still finds nothing
  // before it.
  EXPECT_EQ(step([&] { created.core->Reload(); }), Starts{one + L" 0"});
  // Refused, the back leaves level 2 shown, its navigation completed as cancelled.
  cancel_backs = true;
  // The list is the same as without the refusal, because the start is raised before the handler
  // can cancel. The difference shows in the address and the document checked next.
  EXPECT_EQ(step([&] { created.core->Navigate(two.c_str()); }), (Starts{two + L" 2", one + L" 1"}));
  EXPECT_EQ(control().views()[0].source, "https://game.example/level/2");
  EXPECT_EQ(control().views()[0].document, standin::Document::kPage);
  EXPECT_TRUE(logged("event NavigationCompleted[0](success=0, web_error_status=" +
                     std::to_string(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)));

  // Replaces the earlier scenario, so pages loaded from here on no longer go back by themselves.
  ASSERT_EQ(control().set_scenario("runtime lacks ICoreWebView2NavigationStartingEventArgs3\n"
                                   "runtime lacks ICoreWebView2Settings5\n"),
            "");
  View older = view();
  ASSERT_TRUE(older.core);
  // Starts as true, so a handler that never ran would fail the check and not pass unnoticed.
  bool told_kind = true;
  older.core->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto held = ComPtr<ICoreWebView2NavigationStartingEventArgs>::retain(args);
            told_kind = bool(held.query<ICoreWebView2NavigationStartingEventArgs3>());
            EXPECT_TRUE(held.query<ICoreWebView2NavigationStartingEventArgs2>());
            return S_OK;
          })
          .get(),
      &token);
  older.core->Navigate(start.c_str());
  EXPECT_TRUE(control().pump_until_idle(5000));
  EXPECT_FALSE(told_kind);
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(older.core->get_Settings(settings.put()), S_OK);
  // Settings interfaces build on one another, so lacking the fifth takes the sixth away as well
  // while the fourth stays.
  EXPECT_TRUE(settings.query<ICoreWebView2Settings4>());
  EXPECT_FALSE(settings.query<ICoreWebView2Settings5>());
  EXPECT_FALSE(settings.query<ICoreWebView2Settings6>());
}

// The stand-in has no browser process of its own (0, as the engine says when it has none), and an
// unresponsive renderer is reported as often as a test asks, closing nothing.
TEST_F(StandinEngine, NoBrowserProcessAndUnresponsiveReportsRepeat) {
  View created = view();
  ASSERT_TRUE(created.core);
  // Any value but 0 will do here: it shows that the call really wrote the answer.
  UINT32 process = 7;
  EXPECT_EQ(created.core->get_BrowserProcessId(&process), S_OK);
  EXPECT_EQ(process, 0u);
  EXPECT_TRUE(logged("ICoreWebView2[0].get_BrowserProcessId() -> 0"));

  std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> kinds;
  EventRegistrationToken token;
  created.core->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            kinds.push_back(kind);
            return S_OK;
          })
          .get(),
      &token);
  // The reports are compared without pumping in between, so the handler has run by the time each
  // call returns.
  for (int report = 0; report < 3; ++report) {
    control().fire_process_failed(0, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  }
  // The round brackets choose the vector's constructor of count and value: three entries of the
  // same kind, not a list of two.
  EXPECT_EQ(kinds, std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND>(
                       3, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  EXPECT_FALSE(control().views().at(0).closed);
  EXPECT_EQ(control().handler_count(0, "ProcessFailed"), 1);
}

// The environment's browser process ends once the last view made from it is closed: its
// BrowserProcessExited comes from the message loop afterwards, never inside Close, once per end;
// a view made later binds a new process, whose end is told again; a failed one is told as such.
TEST_F(StandinEngine, BrowserProcessExitedFollowsTheLastViewsClose) {
  // Follows one environment through two lives of its browser process: two views closed one after
  // the other, then a third view whose process fails.
  View first = view();
  ASSERT_TRUE(first.core);
  auto told = first.environment.query<ICoreWebView2Environment5>();
  ASSERT_TRUE(told);
  std::vector<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND> ends;
  EventRegistrationToken token{};
  ASSERT_EQ(
      told->add_BrowserProcessExited(make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                                         [&](ICoreWebView2Environment* sender,
                                             ICoreWebView2BrowserProcessExitedEventArgs* args) {
                                           // The sender must be the very environment the handler
                                           // was added to, compared by pointer.
                                           EXPECT_EQ(sender, first.environment.get());
                                           COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
                                           args->get_BrowserProcessExitKind(&kind);
                                           ends.push_back(kind);
                                           return S_OK;
                                         })
                                         .get(),
                                     &token),
      S_OK);
  // Makes another view on the first view's environment, which the fixture's view() would not do.
  // The local result outlives the handler's use of it because the wait is inside.
  auto second = [&] {
    ComPtr<ICoreWebView2Controller> made;
    first.environment->CreateCoreWebView2Controller(
        parent_, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                     [&](HRESULT, ICoreWebView2Controller* controller) {
                       made = ComPtr<ICoreWebView2Controller>::retain(controller);
                       return S_OK;
                     })
                     .get());
    pump_until([&] { return bool(made); });
    return made;
  };
  ComPtr<ICoreWebView2Controller> other = second();
  ASSERT_TRUE(other);

  first.controller->Close();
  ASSERT_TRUE(control().pump_until_idle(2000));
  EXPECT_TRUE(ends.empty());  // another view still holds the process
  other->Close();
  // Nothing has been pumped since Close, so an entry here would mean that the event was raised
  // from within the call.
  EXPECT_TRUE(ends.empty());  // not inside the call
  ASSERT_TRUE(control().pump_until_idle(2000));
  EXPECT_EQ(ends, std::vector<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND>{
                      COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL});

  ComPtr<ICoreWebView2Controller> again = second();
  ASSERT_TRUE(again);
  // This is the third view made since the reset, hence the number 2.
  control().fire_process_failed(2, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(control().pump_until_idle(2000));
  // The failure has already ended the process, so closing its last view must not report another
  // end: the list below has two entries, not three.
  again->Close();
  ASSERT_TRUE(control().pump_until_idle(2000));
  EXPECT_EQ(ends, (std::vector<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND>{
                      COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL,
                      COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED}));
  EXPECT_EQ(told->remove_BrowserProcessExited(token), S_OK);
}

// The controller options carry the view's first colour; the process's
// WEBVIEW2_DEFAULT_BACKGROUND_COLOR, read when the controller is made, wins over them. An older
// runtime answers E_NOINTERFACE for what it lacks, and for every environment interface after it.
TEST_F(StandinEngine, ControllerOptionsAndWhatOlderRuntimesLack) {
  // Says which interfaces must be there under each scenario. The first column of flags belongs to
  // the environment and the last to the options object made from it.
  struct Case {
    std::string scenario;
    bool environment5;
    bool environment10;
    bool options3;
  };
  // The last row shows that a gap reaches upward: without the fifth environment interface the
  // tenth is gone too, and with it the options.
  const std::vector<Case> cases = {
      {"", true, true, true},
      {"runtime lacks ICoreWebView2ControllerOptions3", true, true, false},
      {"runtime lacks ICoreWebView2Environment10", true, false, false},
      {"runtime lacks ICoreWebView2Environment5", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ASSERT_EQ(control().set_scenario(c.scenario), "");
    ComPtr<ICoreWebView2Environment> made = environment();
    ASSERT_TRUE(made);
    EXPECT_EQ(bool(made.query<ICoreWebView2Environment5>()), c.environment5);
    auto with_options = made.query<ICoreWebView2Environment10>();
    EXPECT_EQ(bool(with_options), c.environment10);
    // Options can only be made through this interface, so there is nothing more to check for a
    // runtime without it.
    if (!with_options) continue;
    ComPtr<ICoreWebView2ControllerOptions> options;
    ASSERT_EQ(with_options->CreateCoreWebView2ControllerOptions(options.put()), S_OK);
    EXPECT_TRUE(options.query<ICoreWebView2ControllerOptions2>());
    EXPECT_EQ(bool(options.query<ICoreWebView2ControllerOptions3>()), c.options3);
  }

  ASSERT_EQ(control().set_scenario(""), "");
  // The environment itself is a temporary; the queried interface holds a reference of its own and
  // keeps the object alive.
  auto with_options = environment().query<ICoreWebView2Environment10>();
  ASSERT_TRUE(with_options);
  // Makes a controller with a fixed colour in its options and returns the colour its view began
  // with. Calling it twice with the same options shows that only the variable can have changed the
  // result.
  auto make = [&] {
    ComPtr<ICoreWebView2ControllerOptions> options;
    with_options->CreateCoreWebView2ControllerOptions(options.put());
    // The four values are alpha, red, green and blue, in the order the comparison below uses.
    options.query<ICoreWebView2ControllerOptions3>()->put_DefaultBackgroundColor({255, 1, 2, 3});
    bool done = false;
    with_options->CreateCoreWebView2ControllerWithOptions(
        parent_, options.get(),
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [&](HRESULT, ICoreWebView2Controller*) {
              done = true;
              return S_OK;
            })
            .get());
    pump_until([&] { return done; });
    // The list is copied so that the pointers into its last entry, the newest view, stay valid
    // while the vector is built.
    const auto views = control().views();
    return std::vector<int>(views.back().initial_background, views.back().initial_background + 4);
  };
  EXPECT_EQ(make(), (std::vector<int>{255, 1, 2, 3}));
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF0A0B0C");
  // The variable holds the same four parts as pairs of hexadecimal digits: FF, 0A, 0B and 0C are
  // 255, 10, 11 and 12.
  EXPECT_EQ(make(), (std::vector<int>{255, 10, 11, 12}));
  // Cleared because it belongs to the whole process and would colour the views of later tests.
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
}

// Needs no engine, so it is a plain test without the fixture. Each bad text breaks one rule of the
// parser, and the message must name the line, not just exist.
TEST(StandinScenario, RejectsMalformedLinesNamingThem) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"environment fail", "line 1"},
      {"environment fail 0x800700AA times", "line 1"},
      {"environment fail 0x800700AA times 0", "line 1"},
      {"controller fail 0x8007139F twice", "line 1"},
      {"controller fail 0x8007139F times 2 more", "line 1"},
      {"controller fail 0x80004005 in-environment", "line 1"},
      {"environment fail 0x80004005 in-environment 0", "line 1"},
      {"# comment\n\nenvironment sometimes", "line 3"},
      {"on-load https://a/ dance", "line 1"},
      {"on-load https://a/ after x post 1", "line 1"},
      {"on-load https://a/ close now", "line 1"},
      {"on-load https://a/ back https://b/", "line 1"},
      {"on-load https://a/ post", "line 1"},
      {"load-fail https://a/", "line 1"},
      {"load-answer https://a/ 42", "line 1"},
      {"on-load https://a/ once", "line 1"},
      {"runtime before-21", "line 1"},
      {"runtime lacks ICoreWebView2_99", "line 1"},
      {"on-environment 0 request 0 https://a/", "line 1"},
      {"on-environment 1 request https://a/", "line 1"},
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
  // The parser makes the same narrowing cast, so both sides are the same negative number on
  // Windows.
  EXPECT_EQ(scenario->environment_error, static_cast<long>(0x80004005));
  EXPECT_EQ(scenario->environment_failures, 0);  // every attempt
  ASSERT_EQ(scenario->page_actions.size(), 1u);
  EXPECT_EQ(scenario->page_actions[0].delay_ms, 4050);
  // The argument is the rest of the line, so the space inside the JSON is kept.
  EXPECT_EQ(scenario->page_actions[0].argument, "{\"a\": 1}");

  scenario = standin::parse_scenario(
      "environment fail 0x800700AA times 2\ncontroller fail 0x8007139F times 3\n", error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_EQ(scenario->environment_error, static_cast<long>(0x800700AA));
  // The two directives have counters of their own, given different numbers here so that a mix-up
  // would show.
  EXPECT_EQ(scenario->environment_failures, 2);
  EXPECT_EQ(scenario->controller_error, static_cast<long>(0x8007139F));
  EXPECT_EQ(scenario->controller_failures, 3);
}

// Covers a relative path, an absolute path, a query alone and two addresses with a scheme, one of
// them without slashes.
TEST(StandinScenario, ResolvesThePagesAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"status.html?state=update", "https://app.internal/status.html?state=update"},
      {"/assets/a.png", "https://app.internal/assets/a.png"},
      {"?x=1", "https://app.internal/dir/index.html?x=1"},
      {"https://other.example/p", "https://other.example/p"},
      {"mailto:a@b.example", "mailto:a@b.example"},
  };
  for (const auto& [reference, expected] : cases) {
    // The first reference is resolved against a document at the root, the others against one in a
    // directory, so that "?x=1" can show that the base's full path is kept.
    std::string base = reference == "status.html?state=update"
                           ? "https://app.internal/index.html"
                           : "https://app.internal/dir/index.html";
    EXPECT_EQ(standin::resolve_address(base, reference), expected) << reference;
  }
  EXPECT_TRUE(standin::wildcard_match("https://app.internal/*", "https://app.internal/a/b"));
  // The slash before the star has to match as well: here the text goes on with a dot, so a longer
  // host name is not taken for the same host.
  EXPECT_FALSE(standin::wildcard_match("https://app.internal/*", "https://app.internal.evil/"));
}

}  // namespace
}  // namespace cinderhold::shell::webview2
