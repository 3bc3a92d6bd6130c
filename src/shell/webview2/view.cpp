// A launcher window's web view: making it and making it again, its settings and events, its loads
// and the ends of its processes.
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "shell/link_clicks.h"
#include "shell/permissions.h"
#include "shell/webview2/engine_recovery.h"
#include "shell/webview2/engine_text.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/page_scripts.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

namespace {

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

// The engine's permission kinds, as the launcher's decision names them.
Permission permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY:
      return Permission::Autoplay;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return Permission::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return Permission::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return Permission::Geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return Permission::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS:
      return Permission::Sensors;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
      return Permission::ClipboardRead;
    case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS:
      return Permission::AutomaticDownloads;
    case COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE:
      return Permission::FileAccess;
    case COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS:
      return Permission::LocalFonts;
    case COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES:
      return Permission::Midi;
    case COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT:
      return Permission::WindowManagement;
    default:
      return Permission::Other;
  }
}

constexpr wchar_t kDefaultBackgroundVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

// The variable's value: the colour as eight hexadecimal digits, alpha first (AARRGGBB).
std::wstring background_variable(const Rgba& colour) {
  wchar_t text[9];
  std::swprintf(text, 9, L"%02X%02X%02X%02X", colour.alpha, colour.red, colour.green, colour.blue);
  return text;
}

// Asks `environment` for a controller of `parent` whose view starts in `colour`, not white: with
// the colour in the controller options where the runtime has them (ICoreWebView2Environment10,
// ICoreWebView2ControllerOptions3). An older runtime reads the colour from the process's
// WEBVIEW2_DEFAULT_BACKGROUND_COLOR when it makes the controller, which is then set here. The
// processes the launcher starts never get it: they get the environment it started with.
HRESULT request_controller(const ComPtr<ICoreWebView2Environment>& environment, HWND parent,
                           const Rgba& colour,
                           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (auto with_options = environment.query<ICoreWebView2Environment10>()) {
    ComPtr<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(with_options->CreateCoreWebView2ControllerOptions(options.put())) && options) {
      if (auto coloured = options.query<ICoreWebView2ControllerOptions3>();
          coloured && SUCCEEDED(coloured->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{
                          colour.alpha, colour.red, colour.green, colour.blue}))) {
        return with_options->CreateCoreWebView2ControllerWithOptions(parent, options.get(),
                                                                     handler);
      }
    }
  }
  SetEnvironmentVariableW(kDefaultBackgroundVariable, background_variable(colour).c_str());
  return environment->CreateCoreWebView2Controller(parent, handler);
}

// The window went before its view was made: the player closed it (or the launcher did). That is
// no failure of the view: its creator hears that the window was made, and finds it gone, as it
// would any window closed since.
base::Status closed_meanwhile() {
  return base::Status::ok();
}

base::Status restarting() {
  return base::Status::error("the launcher is restarting");
}

}  // namespace

// The engine's events on one view: short functions that find their window by its id.
struct ViewEvents {
  using Shell = WebView2Shell;

  // The window that a view's handlers serve, found by id each time: once it has closed, or the
  // shell has gone, its handlers hear nothing more.
  struct Target {
    std::weak_ptr<Shell> shell;
    std::uint64_t id = 0;
  };

  // Registers `handle(shell, window, args)` for one of the view's events through `subscribe` (such
  // as &ICoreWebView2::add_NavigationStarting, or a member of a later interface of the view);
  // `always(args)` runs first, also when the window is gone. Answers the registration's result.
  template <class View, class Handler, class Handle, class Always = void (*)(void*)>
  static HRESULT add(
      View* view, HRESULT (STDMETHODCALLTYPE View::*subscribe)(Handler*, EventRegistrationToken*),
      const Target& target, Handle handle, Always always = [](void*) {}) {
    using Args = typename EventArgs<decltype(&Handler::Invoke)>::type;
    EventRegistrationToken token{};
    auto handler =
        make_handler<Handler>([target, handle, always](ICoreWebView2*, Args* args) -> HRESULT {
          always(args);
          auto shell = target.shell.lock();
          LauncherWindow* window = shell ? shell->find(target.id) : nullptr;
          if (window == nullptr) return S_OK;
          return std::invoke(handle, *shell, *window, args);
        });
    return (view->*subscribe)(handler.get(), &token);
  }

  template <class Signature>
  struct EventArgs;
  template <class Handler, class Args>
  struct EventArgs<HRESULT (STDMETHODCALLTYPE Handler::*)(ICoreWebView2*, Args*)> {
    using type = Args;
  };

  static HRESULT navigation_completed(Shell& shell, LauncherWindow& window,
                                      ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    UINT64 navigation = 0;
    std::string address;
    Outcome outcome;
    if (SUCCEEDED(args->get_NavigationId(&navigation))) {
      if (window.refused.erase(navigation) > 0) return S_OK;
      if (auto found = window.navigations.find(navigation); found != window.navigations.end()) {
        address = std::move(found->second);
        window.navigations.erase(found);
      }
      if (auto shown = window.committed.find(navigation); shown != window.committed.end()) {
        outcome.committed = shown->second;
        window.committed.erase(shown);
      }
      outcome.download = window.downloads.erase(navigation) > 0;
    }
    EngineString source;
    window.view->get_Source(source.put());
    if (address.empty()) address = source.utf8();

    const std::uint64_t id = window.id;
    run_pending_scripts(shell, window);
    if (success) {
      window.page_shown = true;
      window.shown_address = source.utf8().empty() ? address : source.utf8();
      window.unresponsive.reset();
    } else {
      outcome.had_page = window.page_shown;
      LoadEnd end = load_end(args, status, outcome);
      // Nothing of it showed: stopped before its document, replaced by another navigation (which
      // reports for itself), or turned into a download, which leaves the page as it was.
      const bool host_document = outcome.committed == std::optional<bool>(false);
      if ((end.cause == LoadEnd::Cause::Stopped || end.cause == LoadEnd::Cause::Download) &&
          !host_document) {
        return S_OK;
      }
      if (host_document) {
        window.page_shown = true;
        window.shown_address = address;
      }
      end.address = address;
      shell.hear_load_end(window, end);
    }
    // The failure hook may have closed windows.
    LauncherWindow* still = shell.find(id);
    if (still != nullptr && still->on_page_load) {
      still->on_page_load(*shell.app_, source.utf8(), PageLoad::Finished);
    }
    return S_OK;
  }

  // What the view's other events said of a main-frame navigation before it completed.
  struct Outcome {
    // Its document began to show (content-loading): false for the host's answer, true for the
    // engine's error page. Absent when no document of it showed.
    std::optional<bool> committed;
    // It became a download (download-starting for its address).
    bool download = false;
    // The view showed a page of its own before it.
    bool had_page = false;
  };

  // What the engine says of a navigation of the main frame that did not succeed. The engine calls
  // an answer with an error status (4xx as well as 5xx) a failure and shows the host's answer; a
  // request that the host or a proxy wanted credentials for, and got none, shows its answer too.
  // A page that stops its own load (window.stop()) after the host answered completes as a failure
  // with CONNECTION_ABORTED and the answer's status, and a navigation that becomes a download
  // completes as a failure too: both leave a page of the host's, the download the page the view
  // had. Any other failure leaves a blank page, since the engine's own error page is off.
  static LoadEnd load_end(ICoreWebView2NavigationCompletedEventArgs* args,
                          COREWEBVIEW2_WEB_ERROR_STATUS status, const Outcome& outcome) {
    LoadEnd end;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs> held =
        ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args);
    // Runtimes before the answer's status was given tell only the web error status.
    bool status_told = false;
    if (auto answered = held.query<ICoreWebView2NavigationCompletedEventArgs2>()) {
      status_told = SUCCEEDED(answered->get_HttpStatusCode(&end.http_status));
      if (!status_told) end.http_status = 0;
    }
    const bool host_document = outcome.committed == std::optional<bool>(false);
    end.reason = std::string(web_error_text(status));
    if (outcome.download) {
      end.cause = LoadEnd::Cause::Download;
    } else if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
      end.cause = LoadEnd::Cause::Stopped;
    } else if (status == COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED ||
               status == COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED) {
      end.cause = LoadEnd::Cause::CredentialsRequired;
    } else if (host_document && !status_told) {
      // The host's answer shows, with no status to judge it by: the page stopped its own load,
      // or the host answered with an error status (no network error: the engine says unknown).
      end.cause = status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED
                      ? LoadEnd::Cause::Stopped
                      : LoadEnd::Cause::Answered;
    } else {
      end.cause = LoadEnd::Cause::Failed;
    }
    if (outcome.committed) {
      end.page_rendered = host_document;
    } else {
      // No document of its own showed: an aborted load or a download leaves the page the view
      // had; any other failure a blank one.
      end.page_rendered =
          outcome.had_page &&
          (outcome.download || status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED ||
           status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    }
    return end;
  }

  // The document of a main-frame navigation that the shell let through begins to show.
  static HRESULT content_loading(Shell&, LauncherWindow& window,
                                 ICoreWebView2ContentLoadingEventArgs* args) {
    UINT64 navigation = 0;
    if (FAILED(args->get_NavigationId(&navigation)) ||
        window.navigations.find(navigation) == window.navigations.end()) {
      return S_OK;
    }
    BOOL error_page = FALSE;
    args->get_IsErrorPage(&error_page);
    window.committed[navigation] = error_page != FALSE;
    return S_OK;
  }

  static void run_pending_scripts(Shell& shell, LauncherWindow& window) {
    window.document_ready = true;
    std::vector<std::string> scripts = std::move(window.pending_scripts);
    window.pending_scripts.clear();
    for (const std::string& script : scripts) shell.execute(window, script);
  }

  // The launcher downloads nothing: the engine is told to cancel (no file, no save dialog) and
  // that the download is handled (no download UI), and the address goes where the window's hook
  // sends it.
  static HRESULT download_starting(Shell& shell, LauncherWindow& window,
                                   ICoreWebView2DownloadStartingEventArgs* args) {
    args->put_Cancel(TRUE);
    args->put_Handled(TRUE);
    ComPtr<ICoreWebView2DownloadOperation> operation;
    EngineString uri;
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation) {
      operation->get_Uri(uri.put());
    }
    // A navigation of the view's own that became this download completes as a failure: it is
    // known by its address.
    for (const auto& [navigation, address] : window.navigations) {
      if (address == uri.utf8()) window.downloads.insert(navigation);
    }
    shell.hear_download(window, uri.utf8());
    return S_OK;
  }

  // Every request is answered here, with no prompt, by the shell's one decision; the answer is
  // kept for this request only (never saved in the data folder).
  static HRESULT permission_requested(Shell&, LauncherWindow& window,
                                      ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    args->get_PermissionKind(&kind);
    EngineString uri;
    args->get_Uri(uri.put());
    ComPtr<ICoreWebView2PermissionRequestedEventArgs> held =
        ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args);
    if (auto unsaved = held.query<ICoreWebView2PermissionRequestedEventArgs3>()) {
      unsaved->put_SavesInProfile(FALSE);
    }
    const bool granted =
        permission_granted(permission_kind(kind), uri.utf8(), window.start_address);
    args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                            : COREWEBVIEW2_PERMISSION_STATE_DENY);
    return S_OK;
  }

  // The engine only tells: the page's element fills the view, and the window fills its monitor
  // (without its frame) when the page is of the window's own origin, the one given fullscreen.
  // Leaving it, by Escape or by the page, the window is maximised again.
  static HRESULT full_screen_changed(Shell&, LauncherWindow& window, IUnknown*) {
    if (!window.view || !window.frame) return S_OK;
    BOOL contains = FALSE;
    window.view->get_ContainsFullScreenElement(&contains);
    EngineString source;
    window.view->get_Source(source.put());
    window.frame->set_fullscreen(
        contains &&
        permission_granted(Permission::Fullscreen, source.utf8(), window.start_address));
    return S_OK;
  }

  static HRESULT process_failed(Shell& shell, LauncherWindow& window,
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
    const std::uint64_t id = window.id;
    const AfterProcessEnd step = shell.hear_process_end(window, std::string(*reason));
    if (step == AfterProcessEnd::Nothing) return S_OK;
    LauncherWindow* still = shell.find(id);
    if (still == nullptr || !still->view) return S_OK;
    // With the browser process every view of the environment has gone: the view is made again,
    // in a new environment, on the page it showed (a reload) or on the address it was built on. The
    // engine raises this on each of its views; each view is closed and made again once the handler
    // has returned, never from inside its own handler.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      std::string address = step == AfterProcessEnd::Reload && !still->shown_address.empty()
                                ? still->shown_address
                                : still->start_address;
      shell.ui().post([weak = shell.weak_from_this(), id, address = std::move(address)] {
        if (auto shell = weak.lock()) shell->remake_view(id, address);
      });
      return S_OK;
    }
    load_again(*still, step == AfterProcessEnd::Reload);
    return S_OK;
  }

  // The engine repeats this every few seconds while the page's renderer does not respond. A page
  // that comes back keeps its state, so nothing is done until it has stayed unresponsive past the
  // limit; then it is loaded again. That is not a process end: the window's hook never hears of
  // it, and it counts toward none of the hook's limits. Every window's page is recovered so, as
  // every window's page is after a process end (the launcher's own pages too).
  static HRESULT page_unresponsive(LauncherWindow& window) {
    if (!window.view) return S_OK;
    if (!window.unresponsive.report(UnresponsivePage::Clock::now())) return S_OK;
    base::report(
        base::format_message("{} window's page has not responded for {} s: loading it again",
                             {window.label, std::to_string(kUnresponsiveLimit.count())}));
    load_again(window, window.page_shown);
    return S_OK;
  }

  // Before its first page the view has nothing to reload: it starts again.
  static void load_again(LauncherWindow& window, bool had_page) {
    if (had_page) {
      window.view->Reload();
    } else {
      window.view->Navigate(wide(window.start_address).c_str());
    }
  }
};

void WebView2Shell::make_view(std::uint64_t id, Built built) {
  LauncherWindow* window = find(id);
  if (window == nullptr) {
    built(closed_meanwhile());
    return;
  }
  if (ending_) {
    built(restarting());
    return;
  }
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  with_environment(window->engine_arguments, [weak, id, built](HRESULT result) {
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
  LauncherWindow* window = find(id);
  if (window == nullptr) {
    built(closed_meanwhile());
    return;
  }
  const CreationStep step = after_controller_failure(result, window->controller_attempts);
  if (step == CreationStep::GiveUp) {
    fail_view(id, "the web view could not be made: " + result_text(result), built);
    return;
  }
  base::report(base::format_message("{} window's web view could not be made: {}: trying again",
                                    {window->label, result_text(result)}));
  // Tried again from a new environment: the runtime may have been updated since the old one was
  // made, and its version removed. Views still open in the old one keep it.
  environment_lost(window->environment_generation);
  ui_->post_after(creation_retry_delay(window->controller_attempts + 1),
                  [weak = weak_from_this(), id, built] {
                    if (auto shell = weak.lock()) shell->make_view(id, built);
                  });
}

void WebView2Shell::attach_view(std::uint64_t id, Built built) {
  LauncherWindow* window = find(id);
  if (window == nullptr) {
    built(closed_meanwhile());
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
        LauncherWindow* window = shell->find(id);
        if (window == nullptr || shell->ending_) {
          if (controller != nullptr) controller->Close();
          built(window == nullptr ? closed_meanwhile() : restarting());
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
  window->environment = environment_;
  window->environment_generation = environment_generation_;
  ++window->controller_attempts;
  const HRESULT started =
      request_controller(environment_, window->frame->handle(), window->background, made.get());
  if (FAILED(started) && !std::exchange(*answered, true)) controller_failed(id, started, built);
}

base::Status WebView2Shell::configure_view(LauncherWindow& window,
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
  // A game page is never zoomed or swiped away, in any build: no pinch zoom (the page scale,
  // which the zoom control does not cover) and no horizontal swipe back or forward through the
  // view's history. Both take effect from the next navigation, so they are set before the first.
  // Runtimes older than these settings lack their interfaces and keep the engine's defaults.
  if (auto pinch = settings.query<ICoreWebView2Settings5>()) pinch->put_IsPinchZoomEnabled(FALSE);
  if (auto swipe = settings.query<ICoreWebView2Settings6>()) {
    swipe->put_IsSwipeNavigationEnabled(FALSE);
  }
#ifdef NDEBUG
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  // No reload, print, find, history or other browser keys in the shipped build; development
  // builds keep them (F5 reloads a page under test).
  if (auto keys = settings.query<ICoreWebView2Settings3>()) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
#endif
  // Where the launcher handles failed loads, the view keeps its page instead of the engine's.
  if (window.on_load_failed) settings->put_IsBuiltInErrorPageEnabled(FALSE);

  if (FAILED(ContentEvents::add_filter(window))) {
    return base::Status::error("the internal origin could not be served");
  }

  using Events = ViewEvents;
  const Events::Target target{weak_from_this(), window.id};
  HRESULT added = S_OK;
  for (HRESULT result : {
           Events::add(view, &ICoreWebView2::add_NavigationStarting, target,
                       &NavigationEvents::navigation_starting),
           Events::add(view, &ICoreWebView2::add_FrameNavigationStarting, target,
                       [](WebView2Shell&, LauncherWindow&window, auto*args) {
                         return NavigationEvents::frame_navigation_starting(window, args);
                       }),
           Events::add(view, &ICoreWebView2::add_ContentLoading, target,
                       &ViewEvents::content_loading),
           Events::add(view, &ICoreWebView2::add_NavigationCompleted, target,
                       &ViewEvents::navigation_completed),
           Events::add(
               view, &ICoreWebView2::add_NewWindowRequested, target,
               [](WebView2Shell&, LauncherWindow&window, auto*args) {
                 return NavigationEvents::new_window_requested(window, args);
               },
               // Refused even when the window is gone.
               [](auto*args) { args->put_Handled(TRUE); }),
           Events::add(view, &ICoreWebView2::add_WebMessageReceived, target,
                       &BridgeEvents::web_message_received),
           Events::add(view, &ICoreWebView2::add_WebResourceRequested, target,
                       &ContentEvents::web_resource_requested),
           Events::add(view, &ICoreWebView2::add_ProcessFailed, target,
                       &ViewEvents::process_failed),
           Events::add(view, &ICoreWebView2::add_PermissionRequested, target,
                       &ViewEvents::permission_requested),
           Events::add(view, &ICoreWebView2::add_ContainsFullScreenElementChanged, target,
                       &ViewEvents::full_screen_changed),
       }) {
    if (FAILED(result)) added = result;
  }
  // Downloads came with a later interface; a runtime without it has no way to be told.
  if (auto downloads = window.view.query<ICoreWebView2_4>()) {
    const HRESULT download_events =
        Events::add(downloads.get(), &ICoreWebView2_4::add_DownloadStarting, target,
                    &ViewEvents::download_starting);
    if (FAILED(download_events)) added = download_events;
  }
  if (FAILED(added)) {
    return base::Status::error("the web view's events could not be registered: " +
                               result_text(added));
  }
  return base::Status::ok();
}

void WebView2Shell::add_document_scripts(std::uint64_t id, std::vector<std::string> scripts,
                                         Built built) {
  LauncherWindow* window = find(id);
  if (window == nullptr) {
    built(closed_meanwhile());
    return;
  }
  if (scripts.empty()) {
    // Every script is in place: the first document gets them all.
    const HRESULT navigated = window->view->Navigate(wide(window->first_address).c_str());
    if (FAILED(navigated)) {
      fail_view(id,
                base::format_message("{} could not be opened: {}",
                                     {window->first_address, result_text(navigated)}),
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
  if (LauncherWindow* window = find(id)) {
    close_view(*window);
    window->frame->close();
  }
  built(base::Status::error(reason));
}

void WebView2Shell::close_view(LauncherWindow& window) {
  // Out of the window first: closing moves the focus to the frame, whose handler must find no
  // controller to hand it to.
  ComPtr<ICoreWebView2Controller> controller = std::move(window.controller);
  window.view.reset();
  if (controller) controller->Close();
  window.environment.reset();
}

void WebView2Shell::remake_view(std::uint64_t id, const std::string& address) {
  LauncherWindow* window = find(id);
  if (window == nullptr) return;
  close_view(*window);
  // The new view has no element in fullscreen.
  window->frame->set_fullscreen(false);
  window->first_address = address;
  window->navigations.clear();
  window->refused.clear();
  window->committed.clear();
  window->downloads.clear();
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

}  // namespace cinderhold::shell::webview2
