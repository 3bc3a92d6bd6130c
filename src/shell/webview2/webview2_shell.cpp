#include "shell/webview2/webview2_shell.h"

#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <future>
#include <utility>

#include "base/diagnostics.h"
#include "os/children.h"
#include "os/windows_error.h"
#include "os/windows_text.h"
#include "shell/bridge_message.h"
#include "shell/link_clicks.h"
#include "shell/webview2/engine_recovery.h"
#include "shell/webview2/internal_origin.h"
#include "shell/webview2/page_scripts.h"

namespace cinderhold::shell::webview2 {

// One launcher window: its frame, its engine view and the hooks it was built with.
struct LauncherView {
  std::uint64_t id = 0;
  std::string label;
  std::unique_ptr<TopWindow> frame;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  NavigationHook on_navigation;
  FrameNavigationFilter may_navigate_frame;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
  LoadFailedHook on_load_failed;
  ProcessEndedHook on_process_ended;
  ClosedHook on_closed;
  Rgba background;
  bool focused = true;
  std::string engine_arguments;
  // The address the view was built on.
  std::string start_address;
  // A document of the view's own has loaded since the view or its process started.
  bool page_shown = false;
  // A navigation of the view has ended once: scripts may run in its document.
  bool document_ready = false;
  std::vector<std::string> pending_scripts;
  // Which of the shell's environments the view was made in.
  std::uint64_t environment_generation = 0;
  // Attempts to make the view's controller since it last had one.
  int controller_attempts = 0;
  // A renderer that has stopped responding, until it answers again or is given up on.
  UnresponsivePage unresponsive;
  // Navigations of the main frame that were let through, by the engine's id, with their address;
  // and those the shell cancelled, whose completion reports nothing.
  std::map<UINT64, std::string> navigations;
  std::set<UINT64> refused;
};

namespace {

// The oldest engine release that has every interface the launcher uses.
constexpr wchar_t kTargetEngineVersion[] = L"89.0.774.44";

// A string the engine handed over (CoTaskMemAlloc'd), freed when this goes.
class EngineString {
 public:
  EngineString() = default;
  ~EngineString() { CoTaskMemFree(text_); }
  EngineString(const EngineString&) = delete;
  EngineString& operator=(const EngineString&) = delete;
  LPWSTR* put() { return &text_; }
  std::string utf8() const { return text_ != nullptr ? os::utf8_from_utf16(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

std::wstring wide(std::string_view text) {
  return os::utf16_from_utf8(text).value_or(std::wstring());
}

std::string result_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return os::windows_error_text(static_cast<unsigned long>(result)) + " (" + code + ")";
}

HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*value == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*value, text.c_str(), bytes);
  return S_OK;
}

// The options the engine reads while it makes the environment.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    version_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_ = kTargetEngineVersion;
};

constexpr wchar_t kDefaultBackgroundVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

// The variable's value: the colour as eight hexadecimal digits, alpha first (AARRGGBB).
std::wstring background_variable(const Rgba& colour) {
  wchar_t text[9];
  std::swprintf(text, 9, L"%02X%02X%02X%02X", colour.alpha, colour.red, colour.green, colour.blue);
  return text;
}

std::string_view web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
      return "certificate refused: wrong host";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
      return "certificate refused: expired";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      return "client certificate refused";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
      return "certificate refused: revoked";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return "certificate refused: invalid";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return "server unreachable";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "timed out";
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return "connection aborted";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return "connection reset";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return "disconnected from the network";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return "cannot connect";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "host name not resolved";
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return "cancelled";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
      return "redirect failed";
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
      return "unexpected error";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
      return "the host asked for credentials";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return "the proxy asked for credentials";
    default:
      return "unknown error";
  }
}

// The ends of the engine's processes that take the view's page with them; the others (a frame's
// process, the GPU or a utility process) the engine recovers from itself. An unresponsive renderer
// has not ended: it is watched (UnresponsivePage).
std::optional<std::string_view> page_process_end(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return "exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "ended with the engine's browser process";
    default:
      return std::nullopt;
  }
}

}  // namespace

// Answers one bridge call by posting to the calling view, on the loop thread, and only while the
// view still shows a document of the calling page's origin.
class BridgeReply final : public Reply {
 public:
  BridgeReply(std::weak_ptr<WebView2Shell> shell, std::uint64_t window, std::uint64_t call,
              std::string source)
      : shell_(std::move(shell)), window_(window), call_(call), source_(std::move(source)) {}

  void resolve(const std::string& json) override { post(bridge_result_message(call_, json)); }
  void reject(const std::string& message) override { post(bridge_error_message(call_, message)); }

 private:
  void post(std::string answer) {
    if (answered_.exchange(true)) return;
    auto shell = shell_.lock();
    if (!shell) return;
    shell->ui().run(
        [weak = shell_, window = window_, source = source_, answer = std::move(answer)] {
          auto shell = weak.lock();
          if (!shell) return;
          LauncherView* view = shell->find(window);
          if (view == nullptr || !view->view) return;
          EngineString current;
          if (FAILED(view->view->get_Source(current.put()))) return;
          if (!same_caller(current.utf8(), source)) return;
          view->view->PostWebMessageAsJson(wide(answer).c_str());
        });
  }

  std::weak_ptr<WebView2Shell> shell_;
  std::uint64_t window_;
  std::uint64_t call_;
  std::string source_;
  std::atomic<bool> answered_{false};
};

// The engine's events on one view: short functions that find their window by its id.
struct ViewEvents {
  using Shell = WebView2Shell;

  // Main-frame navigations, decided before their request is sent: a blocked address, then the
  // window's navigation hook. A redirect comes here again.
  static HRESULT navigation_starting(Shell& shell, LauncherView& window,
                                     ICoreWebView2NavigationStartingEventArgs* args) {
    EngineString uri;
    args->get_Uri(uri.put());
    const std::string address = uri.utf8();
    BOOL redirected = FALSE;
    args->get_IsRedirected(&redirected);
    UINT64 navigation = 0;
    const bool known = SUCCEEDED(args->get_NavigationId(&navigation));
    bool allowed = !window.may_navigate_frame || window.may_navigate_frame(address);
    // The hook may close or replace windows; `window` stays valid until the loop's next task.
    if (allowed && window.on_navigation) allowed = window.on_navigation(address);
    if (!allowed) {
      args->put_Cancel(TRUE);
      if (known) window.refused.insert(navigation);
      return S_OK;
    }
    if (known) window.navigations[navigation] = address;
    if (!redirected && window.on_page_load) {
      window.on_page_load(*shell.app_, address, PageLoad::Started);
    }
    return S_OK;
  }

  static HRESULT frame_navigation_starting(LauncherView& window,
                                           ICoreWebView2NavigationStartingEventArgs* args) {
    if (!window.may_navigate_frame) return S_OK;
    EngineString uri;
    args->get_Uri(uri.put());
    if (!window.may_navigate_frame(uri.utf8())) args->put_Cancel(TRUE);
    return S_OK;
  }

  static HRESULT navigation_completed(Shell& shell, LauncherView& window,
                                      ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    UINT64 navigation = 0;
    std::string address;
    if (SUCCEEDED(args->get_NavigationId(&navigation))) {
      if (window.refused.erase(navigation) > 0) return S_OK;
      if (auto found = window.navigations.find(navigation); found != window.navigations.end()) {
        address = std::move(found->second);
        window.navigations.erase(found);
      }
    }
    EngineString source;
    window.view->get_Source(source.put());
    if (address.empty()) address = source.utf8();

    const std::uint64_t id = window.id;
    run_pending_scripts(shell, window);
    if (success) {
      window.page_shown = true;
      window.unresponsive.reset();
    } else if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
      // Stopped or replaced by another navigation, which reports for itself.
      return S_OK;
    } else {
      LoadFailure failure = load_failure(args, status);
      failure.address = address;
      window.page_shown = failure.page_shown;
      if (window.on_load_failed) window.on_load_failed(*shell.app_, failure);
    }
    // The failure hook may have closed windows.
    LauncherView* still = shell.find(id);
    if (still != nullptr && still->on_page_load) {
      still->on_page_load(*shell.app_, source.utf8(), PageLoad::Finished);
    }
    return S_OK;
  }

  // What a failed navigation of the main frame left. The engine calls an answer with an error
  // status (4xx as well as 5xx) a failure and shows the host's answer; a request that the host or
  // a proxy wanted credentials for, and got none, shows its answer too. Any other failure leaves
  // a blank page, since the engine's own error page is off.
  static LoadFailure load_failure(ICoreWebView2NavigationCompletedEventArgs* args,
                                  COREWEBVIEW2_WEB_ERROR_STATUS status) {
    LoadFailure failure;
    int http_status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs> held =
        ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args);
    if (auto answered = held.query<ICoreWebView2NavigationCompletedEventArgs2>()) {
      if (FAILED(answered->get_HttpStatusCode(&http_status))) http_status = 0;
    }
    if (http_status >= 400 && http_status <= 599) {
      failure.http_status = http_status;
      failure.reason = base::format_message("the host answered {}", {std::to_string(http_status)});
      failure.page_shown = true;
      return failure;
    }
    failure.reason = std::string(web_error_text(status));
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED ||
        status == COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED) {
      failure.credentials_required = true;
      failure.page_shown = true;
      return failure;
    }
    failure.page_shown = false;
    return failure;
  }

  static void run_pending_scripts(Shell& shell, LauncherView& window) {
    window.document_ready = true;
    std::vector<std::string> scripts = std::move(window.pending_scripts);
    window.pending_scripts.clear();
    for (const std::string& script : scripts) shell.execute(window, script);
  }

  static HRESULT new_window_requested(LauncherView& window,
                                      ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled with no new view: the engine opens nothing, whatever the hook does.
    args->put_Handled(TRUE);
    EngineString uri;
    args->get_Uri(uri.put());
    if (window.on_new_window) window.on_new_window(uri.utf8());
    return S_OK;
  }

  static HRESULT web_message_received(Shell& shell, LauncherView& window,
                                      ICoreWebView2WebMessageReceivedEventArgs* args) {
    EngineString text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
    const std::string message = text.utf8();
    auto call = parse_bridge_call(message);
    if (!call || !shell.options_.on_command) return S_OK;
    auto call_id = bridge_call_id(message);
    if (!call_id) return S_OK;
    // The engine names the top-level document that posted the message, also for a frame's.
    EngineString source;
    if (FAILED(args->get_Source(source.put()))) return S_OK;
    const std::string page = source.utf8();

    Invocation invocation;
    invocation.command = std::move(call->command);
    invocation.arguments = std::move(call->arguments);
    invocation.arguments_are_bytes = call->arguments_are_bytes;
    invocation.window_label = window.label;
    invocation.page_url = calling_page_address(page);
    invocation.invoke_key = std::move(call->invoke_key);
    auto reply = std::make_unique<BridgeReply>(shell.weak_from_this(), window.id, *call_id, page);
    shell.options_.on_command(*shell.app_, std::move(invocation), std::move(reply));
    return S_OK;
  }

  // The embedded pages, answered for every request of the internal origin; nothing else is
  // touched.
  static HRESULT web_resource_requested(Shell& shell,
                                        ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    EngineString uri;
    request->get_Uri(uri.put());
    const std::optional<std::string> path = internal_path(uri.utf8());
    if (!path || !shell.environment_) return S_OK;
    std::optional<ContentResponse> content;
    if (shell.options_.content) content = shell.options_.content(*path);

    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!content) {
      shell.environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"",
                                                    response.put());
    } else {
      ComPtr<IStream> body = ComPtr<IStream>::attach(
          SHCreateMemStream(reinterpret_cast<const BYTE*>(content->body.data()),
                            static_cast<UINT>(content->body.size())));
      if (!body) return E_OUTOFMEMORY;
      const std::wstring headers = wide(response_headers(*content));
      shell.environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(),
                                                    response.put());
    }
    if (response) args->put_Response(response.get());
    return S_OK;
  }

  static HRESULT process_failed(Shell& shell, LauncherView& window,
                                ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      return page_unresponsive(window);
    }
    const std::optional<std::string_view> reason = page_process_end(kind);
    if (!reason) return S_OK;
    window.unresponsive.reset();
    // Whatever the window's hook decides, views made from now on need a new environment.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      shell.environment_lost(window.environment_generation);
    }
    const bool had_page = window.page_shown;
    window.page_shown = false;
    if (!window.on_process_ended) return S_OK;
    const std::uint64_t id = window.id;
    if (!window.on_process_ended(*shell.app_, std::string(*reason))) return S_OK;
    LauncherView* still = shell.find(id);
    if (still == nullptr || !still->view) return S_OK;
    // With the browser process every view of the environment has gone: the view is made again,
    // in a new environment, on the address it was built on. The engine raises this on each of
    // its views; each view is closed and made again once the handler has returned, never from
    // inside its own handler.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      shell.ui().post([weak = shell.weak_from_this(), id] {
        if (auto shell = weak.lock()) shell->remake_view(id);
      });
      return S_OK;
    }
    load_again(*still, had_page);
    return S_OK;
  }

  // The engine repeats this every few seconds while the page's renderer does not respond. A page
  // that comes back keeps its state, so nothing is done until it has stayed unresponsive past the
  // limit; then it is loaded again. That is not a process end: the window's hook never hears of
  // it, and it counts toward none of the hook's limits.
  static HRESULT page_unresponsive(LauncherView& window) {
    if (!window.on_process_ended || !window.view) return S_OK;
    if (!window.unresponsive.report(UnresponsivePage::Clock::now())) return S_OK;
    base::report(
        base::format_message("{} window's page has not responded for {} s: loading it again",
                             {window.label, std::to_string(kUnresponsiveLimit.count())}));
    load_again(window, window.page_shown);
    return S_OK;
  }

  // Before its first page the view has nothing to reload: it starts again.
  static void load_again(LauncherView& window, bool had_page) {
    if (had_page) {
      window.view->Reload();
    } else {
      window.view->Navigate(wide(window.start_address).c_str());
    }
  }
};

WebView2Shell::WebView2Shell(ShellOptions options, std::unique_ptr<os::InstanceLock> lock,
                             std::string invoke_key, std::string executable,
                             std::unique_ptr<UiThread> ui, EngineSetup engine)
    : options_(std::move(options)),
      lock_(std::move(lock)),
      invoke_key_(std::move(invoke_key)),
      executable_(std::move(executable)),
      ui_(std::move(ui)),
      engine_(std::move(engine)) {}

WebView2Shell::~WebView2Shell() {
  for (auto& [label, window] : windows_) {
    if (window->controller) window->controller->Close();
  }
}

void WebView2Shell::start(std::shared_ptr<const base::StateRegistry> states) {
  app_.emplace(shared_from_this(), std::move(states));
  if (!lock_) return;
  std::weak_ptr<WebView2Shell> weak = shared_from_this();
  std::string error = lock_->listen([weak](os::HandOver hand_over) {
    auto shell = weak.lock();
    if (!shell) return;
    shell->ui_->post([shell, hand_over = std::move(hand_over)]() mutable {
      if (shell->options_.on_second_instance) {
        shell->options_.on_second_instance(*shell->app_, std::move(hand_over.arguments),
                                           std::move(hand_over.working_directory));
      }
    });
  });
  if (!error.empty())
    base::report(base::format_message("single-instance hand-over unavailable: {}", {error}));
}

void WebView2Shell::run_loop() {
  ui_->post([this] {
    if (options_.on_setup) {
      base::Status status = options_.on_setup(*app_);
      if (!status) base::fatal(base::format_message("Failed to setup app: {}", {status.message()}));
    }
    setup_done_ = true;
    quit_if_no_window();
  });
  ui_->run_loop();
}

void WebView2Shell::quit_if_no_window() {
  if (setup_done_ && windows_.empty()) ui_->stop();
}

LauncherView* WebView2Shell::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

LauncherView* WebView2Shell::find(std::uint64_t id) {
  for (auto& [label, window] : windows_) {
    if (window->id == id) return window.get();
  }
  return nullptr;
}

base::Status WebView2Shell::create_window(WindowSettings settings) {
  if (ui_->on_loop_thread()) {
    // A window that the start-up hook asks for is there, frame and view, when this returns, or
    // the start fails here, before the hook goes on to start anything else. The hook runs as a
    // task of the loop, never inside one of the engine's handlers, so the loop may run meanwhile.
    // Later windows (often asked for from inside a handler) return with their frame; the view
    // follows, and a failure is reported.
    const bool during_setup = !setup_done_;
    const std::string label = settings.label;
    auto returned = std::make_shared<bool>(false);
    auto at_once = std::make_shared<std::optional<base::Status>>();
    build_window(std::move(settings), [label, returned, at_once](base::Status built) {
      if (!*returned) {
        *at_once = std::move(built);
        return;
      }
      if (!built)
        base::report(base::format_message("{} window failed: {}", {label, built.message()}));
    });
    if (during_setup && !ui_->pump_until([&at_once] { return at_once->has_value(); })) {
      *returned = true;
      return base::Status::error("the event loop has ended");
    }
    *returned = true;
    return at_once->has_value() ? **at_once : base::Status::ok();
  }
  auto outcome = std::make_shared<std::promise<base::Status>>();
  std::future<base::Status> answer = outcome->get_future();
  ui_->post([this, outcome, settings = std::move(settings)]() mutable {
    build_window(std::move(settings), [outcome](base::Status built) { outcome->set_value(built); });
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return base::Status::error("the event loop has ended");
  }
}

void WebView2Shell::build_window(WindowSettings settings, Built built) {
  if (find(settings.label) != nullptr) {
    built(base::Status::error(
        base::format_message("a window labelled \"{}\" is already open", {settings.label})));
    return;
  }
  auto window = std::make_unique<LauncherView>();
  window->id = next_id_++;
  window->label = settings.label;
  window->on_navigation = std::move(settings.on_navigation);
  window->may_navigate_frame = std::move(settings.may_navigate_frame);
  window->on_new_window = std::move(settings.on_new_window);
  window->on_page_load = std::move(settings.on_page_load);
  window->on_load_failed = std::move(settings.on_load_failed);
  window->on_process_ended = std::move(settings.on_process_ended);
  window->on_closed = std::move(settings.on_closed);
  window->background = settings.background;
  window->focused = settings.focused && settings.visible;
  window->engine_arguments = std::string(settings.engine_arguments);
  window->start_address = start_address(settings.start_address, settings.local_start);

  const std::uint64_t id = window->id;
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  TopWindowOptions frame = top_window_options(settings);
  // A window made hidden (the game, behind the splash) opens, maximised already, on the monitor
  // that shows the launcher now, so that it is revealed where the player looks.
  if (!settings.visible) {
    for (const auto& [label, open] : windows_) {
      if (open->frame && open->frame->is_visible()) {
        frame.monitor = MonitorFromWindow(open->frame->handle(), MONITOR_DEFAULTTONEAREST);
        break;
      }
    }
  }
  frame.on_resize = [weak, id](const RECT& client) {
    auto shell = weak.lock();
    LauncherView* window = shell ? shell->find(id) : nullptr;
    if (window != nullptr && window->controller) window->controller->put_Bounds(client);
  };
  frame.on_focus = [weak, id] {
    auto shell = weak.lock();
    LauncherView* window = shell ? shell->find(id) : nullptr;
    if (window != nullptr && window->controller) {
      window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  };
  frame.on_moved = [weak, id] {
    auto shell = weak.lock();
    LauncherView* window = shell ? shell->find(id) : nullptr;
    if (window != nullptr && window->controller) {
      window->controller->NotifyParentWindowPositionChanged();
    }
  };
  frame.on_closed = [weak, id] {
    if (auto shell = weak.lock()) shell->forget(id);
  };
  base::Status failure = base::Status::ok();
  window->frame = TopWindow::create(std::move(frame), failure);
  if (!window->frame) {
    built(failure ? base::Status::error("the window could not be made") : failure);
    return;
  }

  windows_.emplace(window->label, std::move(window));
  {
    std::lock_guard lock(labels_mutex_);
    open_labels_.insert(settings.label);
  }
  make_view(id, std::move(built));
}

void WebView2Shell::with_environment(std::string_view arguments, const Rgba& background,
                                     std::function<void(HRESULT)> then) {
  if (environment_) {
    if (arguments != environment_arguments_) {
      base::report(
          "a window asked for other engine arguments than the first; it shares the first's");
    }
    then(S_OK);
    return;
  }
  waiting_for_environment_.push_back(std::move(then));
  if (environment_requested_) return;
  environment_requested_ = true;
  ++environment_generation_;
  environment_arguments_ = std::string(arguments);
  environment_background_ = background;
  environment_attempts_ = 0;
  request_environment();
}

void WebView2Shell::request_environment() {
  const int attempt = ++environment_attempts_;
  const std::uint64_t generation = environment_generation_;
  // The engine paints a new view white until it has the controller's own colour, unless this
  // variable names one before the environment is made. A restarted launcher gets the environment
  // this one started with, without it; the system's handler of a link, started by the shell with
  // the current environment, sees it.
  SetEnvironmentVariableW(kDefaultBackgroundVariable,
                          background_variable(environment_background_).c_str());
  ComPtr<ICoreWebView2EnvironmentOptions> options =
      make_com<EnvironmentOptions, ICoreWebView2EnvironmentOptions>(wide(environment_arguments_));
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  auto made = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak, generation, attempt](HRESULT result,
                                  ICoreWebView2Environment* environment) -> HRESULT {
        if (auto shell = weak.lock())
          shell->environment_ready(generation, attempt, result, environment);
        return S_OK;
      });
  const HRESULT started = engine_.create_environment(
      nullptr, engine_.user_data_folder.empty() ? nullptr : engine_.user_data_folder.c_str(),
      options.get(), made.get());
  if (FAILED(started)) environment_ready(generation, attempt, started, nullptr);
}

void WebView2Shell::environment_ready(std::uint64_t generation, int attempt, HRESULT result,
                                      ICoreWebView2Environment* environment) {
  // Only the answer to the attempt in progress counts (a failing creation may answer twice).
  if (!environment_requested_ || environment_ || generation != environment_generation_ ||
      attempt != environment_attempts_) {
    return;
  }
  std::vector<std::function<void(HRESULT)>> waiting;
  if (SUCCEEDED(result) && environment != nullptr) {
    environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
    environment_ever_made_ = true;
    waiting = std::move(waiting_for_environment_);
    waiting_for_environment_.clear();
    for (auto& then : waiting) then(S_OK);
    return;
  }
  if (SUCCEEDED(result)) result = E_POINTER;
  if (after_environment_failure(result, attempt) == CreationStep::Retry) {
    // Passing failures (the data folder still held by a copy that has just ended, say) are tried
    // again a little later; answers are never awaited inside the engine's handler.
    base::report(base::format_message("the web engine could not start: {}: trying again",
                                      {result_text(result)}));
    ui_->post_after(creation_retry_delay(attempt + 1), [weak = weak_from_this(), generation] {
      auto shell = weak.lock();
      if (!shell || !shell->environment_requested_ || shell->environment_ ||
          generation != shell->environment_generation_) {
        return;
      }
      shell->request_environment();
    });
    return;
  }
  waiting = std::move(waiting_for_environment_);
  waiting_for_environment_.clear();
  // A later window asks again.
  environment_requested_ = false;
  // This may run inside the engine's completion handler, where no message box or other nested
  // loop may run: the failure is handled once the handler has returned, the hook first (it may
  // end the launcher with the runtime's box), then the waiting windows.
  ui_->post([failed = engine_.on_environment_failed, result, ever = environment_ever_made_,
             waiting = std::move(waiting)] {
    if (failed) failed(result, ever);
    for (const auto& then : waiting) then(result);
  });
}

void WebView2Shell::make_view(std::uint64_t id, Built built) {
  LauncherView* window = find(id);
  if (window == nullptr) {
    built(base::Status::error("the window closed before its web view was made"));
    return;
  }
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  with_environment(window->engine_arguments, window->background, [weak, id, built](HRESULT result) {
    auto shell = weak.lock();
    if (!shell) return;
    if (FAILED(result)) {
      shell->fail_view(id, "the web engine could not start: " + result_text(result), built);
      return;
    }
    shell->attach_view(id, built);
  });
}

void WebView2Shell::controller_failed(std::uint64_t id, HRESULT result, Built built) {
  LauncherView* window = find(id);
  if (window == nullptr) {
    built(base::Status::error("the window closed before its web view was made"));
    return;
  }
  const CreationStep step = after_controller_failure(result, window->controller_attempts);
  if (step == CreationStep::GiveUp) {
    fail_view(id, "the web view could not be made: " + result_text(result), built);
    return;
  }
  base::report(base::format_message("{} window's web view could not be made: {}: trying again",
                                    {window->label, result_text(result)}));
  // The engine asks for a new environment: the views made from now on use one.
  if (step == CreationStep::RemakeEnvironment) environment_lost(window->environment_generation);
  ui_->post_after(creation_retry_delay(window->controller_attempts + 1),
                  [weak = weak_from_this(), id, built] {
                    if (auto shell = weak.lock()) shell->make_view(id, built);
                  });
}

void WebView2Shell::attach_view(std::uint64_t id, Built built) {
  LauncherView* window = find(id);
  if (window == nullptr) {
    built(base::Status::error("the window closed before its web view was made"));
    return;
  }
  // The environment went again while the waiting windows were being served (another window's
  // controller asked for a new one): this one waits for the next.
  if (!environment_) {
    make_view(id, std::move(built));
    return;
  }
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  // A creation that fails may both answer through the handler and return the error: the window
  // hears one outcome.
  auto answered = std::make_shared<bool>(false);
  auto made = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak, id, built, answered](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (std::exchange(*answered, true)) return S_OK;
        auto shell = weak.lock();
        if (!shell) return S_OK;
        LauncherView* window = shell->find(id);
        if (window == nullptr) {
          if (controller != nullptr) controller->Close();
          built(base::Status::error("the window closed before its web view was made"));
          return S_OK;
        }
        if (FAILED(result) || controller == nullptr) {
          // Tried again once the handler has returned.
          shell->ui().post([weak, id, built, result = FAILED(result) ? result : E_POINTER] {
            if (auto shell = weak.lock()) shell->controller_failed(id, result, built);
          });
          return S_OK;
        }
        window->controller_attempts = 0;
        if (base::Status configured = shell->configure_view(*window, controller); !configured) {
          shell->fail_view(id, configured.message(), built);
          return S_OK;
        }
        shell->add_document_scripts(
            id, {page_bridge_script(shell->invoke_key_), std::string(link_click_script())}, built);
        return S_OK;
      });
  window->environment_generation = environment_generation_;
  ++window->controller_attempts;
  const HRESULT started =
      environment_->CreateCoreWebView2Controller(window->frame->handle(), made.get());
  if (FAILED(started) && !std::exchange(*answered, true)) controller_failed(id, started, built);
}

base::Status WebView2Shell::configure_view(LauncherView& window,
                                           ICoreWebView2Controller* controller) {
  window.controller = ComPtr<ICoreWebView2Controller>::retain(controller);
  // Before the first navigation, so that nothing but this colour shows until the page paints.
  if (auto coloured = window.controller.query<ICoreWebView2Controller2>()) {
    const Rgba& colour = window.background;
    coloured->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{colour.alpha, colour.red, colour.green, colour.blue});
  }
  controller->put_Bounds(window.frame->client_bounds());
  controller->put_IsVisible(TRUE);
  if (FAILED(controller->get_CoreWebView2(window.view.put())) || !window.view) {
    return base::Status::error("the web view has no page view");
  }
  ICoreWebView2* view = window.view.get();

  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put())) || !settings) {
    return base::Status::error("the web view's settings are out of reach");
  }
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
#ifdef NDEBUG
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
#endif
  // Where the launcher handles failed loads, the view keeps its page instead of the engine's.
  if (window.on_load_failed) settings->put_IsBuiltInErrorPageEnabled(FALSE);

  // Every request for the internal origin, from any document of the view. The plain filter of
  // older runtimes hears only the page and its same-origin frames; it is what those have.
  const std::wstring filter = wide(kInternalOrigin) + L"/*";
  HRESULT filtered = E_NOINTERFACE;
  if (auto sourced = window.view.query<ICoreWebView2_22>()) {
    filtered = sourced->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    filtered =
        view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (FAILED(filtered)) return base::Status::error("the internal origin could not be served");

  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  const std::uint64_t id = window.id;
  // Each handler finds its window by id; one that has closed hears nothing more.
  auto on_window = [weak, id](auto&& body) -> HRESULT {
    auto shell = weak.lock();
    if (!shell) return S_OK;
    LauncherView* window = shell->find(id);
    if (window == nullptr) return S_OK;
    return body(*shell, *window);
  };
  EventRegistrationToken token{};
  HRESULT added = S_OK;
  auto check = [&added](HRESULT result) {
    if (FAILED(result)) added = result;
  };
  check(view->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [on_window](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_window([args](WebView2Shell& shell, LauncherView& window) {
              return ViewEvents::navigation_starting(shell, window, args);
            });
          })
          .get(),
      &token));
  check(view->add_FrameNavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [on_window](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_window([args](WebView2Shell&, LauncherView& window) {
              return ViewEvents::frame_navigation_starting(window, args);
            });
          })
          .get(),
      &token));
  check(view->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          [on_window](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            return on_window([args](WebView2Shell& shell, LauncherView& window) {
              return ViewEvents::navigation_completed(shell, window, args);
            });
          })
          .get(),
      &token));
  check(view->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [on_window](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Refused even when the window is gone.
            args->put_Handled(TRUE);
            return on_window([args](WebView2Shell&, LauncherView& window) {
              return ViewEvents::new_window_requested(window, args);
            });
          })
          .get(),
      &token));
  check(view->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [on_window](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return on_window([args](WebView2Shell& shell, LauncherView& window) {
              return ViewEvents::web_message_received(shell, window, args);
            });
          })
          .get(),
      &token));
  check(view->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [on_window](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_window([args](WebView2Shell& shell, LauncherView&) {
              return ViewEvents::web_resource_requested(shell, args);
            });
          })
          .get(),
      &token));
  check(view->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [on_window](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return on_window([args](WebView2Shell& shell, LauncherView& window) {
              return ViewEvents::process_failed(shell, window, args);
            });
          })
          .get(),
      &token));
  if (FAILED(added)) {
    return base::Status::error("the web view's events could not be registered: " +
                               result_text(added));
  }
  return base::Status::ok();
}

void WebView2Shell::add_document_scripts(std::uint64_t id, std::vector<std::string> scripts,
                                         Built built) {
  LauncherView* window = find(id);
  if (window == nullptr) {
    built(base::Status::error("the window closed before its web view was made"));
    return;
  }
  if (scripts.empty()) {
    // Every script is in place: the first document gets them all.
    const HRESULT navigated = window->view->Navigate(wide(window->start_address).c_str());
    if (FAILED(navigated)) {
      fail_view(id,
                base::format_message("{} could not be opened: {}",
                                     {window->start_address, result_text(navigated)}),
                built);
      return;
    }
    if (window->focused) window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    built(base::Status::ok());
    return;
  }
  const std::wstring script = wide(scripts.front());
  scripts.erase(scripts.begin());
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  auto answered = std::make_shared<bool>(false);
  auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [weak, id, scripts = std::move(scripts), built, answered](HRESULT result,
                                                                LPCWSTR) mutable -> HRESULT {
        if (std::exchange(*answered, true)) return S_OK;
        auto shell = weak.lock();
        if (!shell) return S_OK;
        if (FAILED(result)) {
          shell->fail_view(id, "the page scripts could not be added: " + result_text(result),
                           built);
          return S_OK;
        }
        shell->add_document_scripts(id, std::move(scripts), built);
        return S_OK;
      });
  const HRESULT started =
      window->view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
  if (FAILED(started) && !std::exchange(*answered, true)) {
    fail_view(id, "the page scripts could not be added: " + result_text(started), built);
  }
}

void WebView2Shell::fail_view(std::uint64_t id, const std::string& reason, Built built) {
  // The window goes as if closed; its creator hears why.
  if (LauncherView* window = find(id)) {
    close_view(*window);
    window->frame->close();
  }
  built(base::Status::error(reason));
}

void WebView2Shell::close_view(LauncherView& window) {
  // Out of the window first: closing moves the focus to the frame, whose handler must find no
  // controller to hand it to.
  ComPtr<ICoreWebView2Controller> controller = std::move(window.controller);
  window.view.reset();
  if (controller) controller->Close();
}

void WebView2Shell::environment_lost(std::uint64_t generation) {
  // A newer environment is made, or asked for, already.
  if (generation != environment_generation_) return;
  // Views that still hold the old one keep it alive until they are closed.
  environment_.reset();
  environment_requested_ = false;
}

void WebView2Shell::remake_view(std::uint64_t id) {
  LauncherView* window = find(id);
  if (window == nullptr) return;
  close_view(*window);
  window->navigations.clear();
  window->refused.clear();
  window->document_ready = false;
  window->unresponsive.reset();
  window->controller_attempts = 0;
  const std::string label = window->label;
  make_view(id, [label](base::Status built) {
    if (!built) {
      base::report(base::format_message("{} window's web view could not be made again: {}",
                                        {label, built.message()}));
    }
  });
}

void WebView2Shell::forget(std::uint64_t id) {
  LauncherView* window = find(id);
  if (window == nullptr) return;
  auto found = windows_.find(window->label);
  std::unique_ptr<LauncherView> closed = std::move(found->second);
  windows_.erase(found);
  {
    std::lock_guard lock(labels_mutex_);
    open_labels_.erase(closed->label);
  }
  close_view(*closed);
  if (closed->on_closed) closed->on_closed(*app_);
  // The frame is being destroyed by its own window procedure: it goes once that returns.
  ui_->post([frame = std::shared_ptr<TopWindow>(std::move(closed->frame))] {});
  quit_if_no_window();
}

bool WebView2Shell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return open_labels_.find(label) != open_labels_.end();
}

base::Status WebView2Shell::request(std::string_view label, WindowRequest request) {
  if (!has_window(label)) {
    return base::Status::error(base::format_message("no window labelled \"{}\" is open", {label}));
  }
  ui_->run([this, label = std::string(label), request] {
    if (LauncherView* window = find(label)) window->frame->apply(request);
  });
  return base::Status::ok();
}

std::optional<bool> WebView2Shell::is_visible(std::string_view label) {
  if (!ui_->on_loop_thread() && !has_window(label)) return std::nullopt;
  auto answer = ui_->call([this, label = std::string(label)]() -> std::optional<bool> {
    LauncherView* window = find(label);
    if (window == nullptr) return std::nullopt;
    // A minimised window is still visible: only a hidden one is not.
    return window->frame->is_visible();
  });
  return answer ? *answer : std::nullopt;
}

void WebView2Shell::close(std::string_view label) {
  ui_->post([this, label = std::string(label)] {
    if (LauncherView* window = find(label)) window->frame->close();
  });
}

void WebView2Shell::execute(LauncherView& window, const std::string& script) {
  if (!window.view || !window.document_ready) {
    window.pending_scripts.push_back(script);
    return;
  }
  window.view->ExecuteScript(
      wide(script).c_str(),
      make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) -> HRESULT {
        return S_OK;
      }).get());
}

base::Status WebView2Shell::run_script(std::string_view label, std::string script) {
  if (!has_window(label)) {
    return base::Status::error(base::format_message("no window labelled \"{}\" is open", {label}));
  }
  ui_->run([this, label = std::string(label), script = std::move(script)] {
    if (LauncherView* window = find(label)) execute(*window, script);
  });
  return base::Status::ok();
}

base::Status WebView2Shell::open_link(std::string_view address) {
  if (!ui_->on_loop_thread())
    return os::open_with_default_handler(address, options_.start_environment);
  // On the loop thread the caller is usually one of the engine's event handlers (a navigation
  // handed to the browser), and the system's handler may run a message loop of its own while it
  // starts: the engine's handlers must not be entered again from inside one of them. The address
  // is opened once the current handler has returned, and a failure is reported then.
  ui_->post([environment = options_.start_environment, address = std::string(address)] {
    base::Status opened = os::open_with_default_handler(address, environment);
    if (!opened)
      base::report(base::format_message("could not open {}: {}", {address, opened.message()}));
  });
  return base::Status::ok();
}

void WebView2Shell::end_views() {
  // The browser process ends once no view and no environment holds it; it is waited for, a few
  // seconds at most, without running the loop. Never from inside one of the engine's handlers.
  HANDLE browser = nullptr;
  for (auto& [label, window] : windows_) {
    UINT32 process = 0;
    if (browser == nullptr && window->view &&
        SUCCEEDED(window->view->get_BrowserProcessId(&process)) && process != 0) {
      browser = OpenProcess(SYNCHRONIZE, FALSE, process);
    }
    close_view(*window);
  }
  environment_.reset();
  if (browser != nullptr) {
    if (WaitForSingleObject(browser, 5000) != WAIT_OBJECT_0) {
      base::report(
          "the web engine's browser process had not ended after 5 s; restarting all the same");
    }
    CloseHandle(browser);
  }
}

void WebView2Shell::restart() {
  ui_->post([shell = shared_from_this()] { shell->restart_now(); });
}

void WebView2Shell::restart_now() {
  end_views();
  if (lock_) lock_->release();
  base::Status started =
      os::start_detached(executable_, options_.arguments, options_.start_environment);
  if (!started) base::report(base::format_message("restart failed: {}", {started.message()}));
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace cinderhold::shell::webview2
