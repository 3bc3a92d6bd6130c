/*
 * Runs the launcher's windows on GTK and WebKitGTK from one main loop. start prepares the web
 * context that build_window later uses, and run_loop runs the setup hook inside the loop and
 * returns once no window is left. Window records live in windows_, which belongs to the loop
 * thread; calls from other threads are posted to queue_ and consult only the set of labels kept
 * under labels_mutex_. WebKit's signals reach a record through WindowCallbacks, page calls go to
 * the command hook together with a reply object, and forget drops the record when GTK destroys its
 * window.
 */
#include "shell/gtk/gtk_shell.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <vector>

#include "shell/bridge_message.h"
#include "shell/diagnostics.h"
#include "shell/gtk/page_scripts.h"

extern char** environ;

namespace cinderhold::shell::gtk {

// One launcher window: its GTK window, its web view and the hooks it was built with.
struct LauncherWindow {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;    // held by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;  // held by the window
  // Our own reference: the view outlives the window's destruction until its handlers are gone.
  GObjectPtr<WebKitWebView> view_reference;
  GObjectPtr<WebKitUserContentManager> content_manager;
  // The hooks may be empty, so each is tested before it is called.
  NavigationHook on_navigation;
  FrameNavigationFilter may_navigate_frame;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
  ClosedHook on_closed;
};

namespace {

constexpr const char* kScheme = "app";
constexpr std::string_view kLocalOrigin = "app://main";

// The view borrows the caller's characters and must not outlive them. Building a string_view from
// a null pointer is undefined, hence the test.
std::string_view text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

// Answers one bridge call through WebKit's reply object; the reply is used on the loop thread only.
class BridgeReply final : public Reply {
 public:
  // Takes its own references to the reply and the context, because a command may be answered long
  // after the signal handler has returned. The shell is held weakly, so a pending reply does not
  // keep it alive.
  BridgeReply(std::weak_ptr<GtkShell> shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(std::move(shell)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~BridgeReply() override {
    // Unanswered, WebKit answers undefined when the last reference goes; the relay drops that
    // answer, so the page's promise stays pending. The reply is released on the loop thread.
    if (auto shell = shell_.lock(); shell && !shell->on_loop_thread()) {
      auto reply = std::shared_ptr<WebKitScriptMessageReply>(reply_.release(), MessageReplyUnref());
      auto context = std::shared_ptr<JSCContext>(context_.release(), GObjectUnref());
      shell->run_on_loop([reply, context] {});
    }
  }

  // The JSON text is handed over as a JavaScript string, not as a parsed value, and is copied
  // because the answer may be sent after this returns.
  void resolve(const std::string& json) override {
    answer([json](WebKitScriptMessageReply* reply, JSCContext* context) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(context, json.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    });
  }

  void reject(const std::string& message) override {
    answer([message](WebKitScriptMessageReply* reply, JSCContext*) {
      webkit_script_message_reply_return_error_message(reply, message.c_str());
    });
  }

 private:
  template <class Answer>
  void answer(Answer send) {
    // The first resolve or reject wins, whichever thread it comes from; the atomic exchange turns
    // later ones into no-ops, which matters because the handles are emptied below.
    if (answered_.exchange(true)) return;
    auto shell = shell_.lock();
    if (!shell) return;
    auto reply = std::shared_ptr<WebKitScriptMessageReply>(reply_.release(), MessageReplyUnref());
    auto context = std::shared_ptr<JSCContext>(context_.release(), GObjectUnref());
    shell->run_on_loop([reply, context, send] { send(reply.get(), context.get()); });
  }

  std::weak_ptr<GtkShell> shell_;
  MessageReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
  std::atomic<bool> answered_{false};
};

GdkRGBA to_gdk(const Rgba& color) {
  return GdkRGBA{color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f,
                 color.alpha / 255.0f};
}

// Two digits for each channel, so with channels of 0 to 255 the text has eight digits and a
// terminator, which fits the ten bytes: 18, 18, 24, 255 gives 121218ff.
std::string hex_color(const Rgba& color) {
  char text[10];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", color.red, color.green, color.blue,
                color.alpha);
  return text;
}

// Injects the source before the page's own scripts run, and into the top frame only. A null world
// means the page's own JavaScript world; a named one is isolated from the page's variables.
void add_user_script(WebKitUserContentManager* manager, std::string_view source,
                     const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

// GObject signal handlers: short functions that find their window through the user data.
struct WindowCallbacks {
  // Navigation decisions carry no frame: iframe loads look exactly like top-level ones. Responses
  // do say whether they answer the main frame's own document, so the navigation hook runs there
  // for everything that loads through a response; an address of a scheme that the engine cannot
  // load itself (mailto:, tel: ...) never gets a response and is decided at navigation time.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    // TRUE says the decision has been made here; FALSE leaves it to WebKit's default handling.
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        if (window.on_new_window) window.on_new_window(navigation_address(decision));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        std::string address = navigation_address(decision);
        // Whatever frame asks, a refused address is never even requested.
        if (window.may_navigate_frame && !window.may_navigate_frame(address)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        // FALSE here only postpones the hook: an https: address is asked about at its response,
        // while mailto: falls through and is asked about now.
        if (!window.on_navigation || loads_through_response(address)) return FALSE;
        return apply_navigation_hook(window, decision, address);
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!window.on_navigation ||
            !webkit_response_policy_decision_is_main_frame_main_resource(response)) {
          return FALSE;
        }
        std::string address(text_or_empty(
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response))));
        return apply_navigation_hook(window, decision, address);
      }
      default:
        return FALSE;
    }
  }

  static std::string navigation_address(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return std::string(
        text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))));
  }

  // Tells whether loads of the address's scheme end in a response. HTTPS: in capitals still
  // matches https; mailto: matches nothing, and text without a valid scheme gives null, so both
  // are decided at navigation time.
  static bool loads_through_response(std::string_view address) {
    // Lower-cased and interned by GLib.
    const char* peeked = g_uri_peek_scheme(std::string(address).c_str());
    if (peeked == nullptr) return false;
    std::string_view scheme = peeked;
    static constexpr std::string_view kLoaded[] = {"http", "https", kScheme, "data",
                                                   "blob", "about", "file"};
    for (std::string_view loaded : kLoaded) {
      if (scheme == loaded) return true;
    }
    return false;
  }

  // Allowed: the engine goes on as it would without us.
  static gboolean apply_navigation_hook(LauncherWindow& window, WebKitPolicyDecision* decision,
                                        const std::string& address) {
    if (window.on_navigation(address)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Called when a page asks for a new view. The hook is given the address, and the null return
  // tells WebKit that no view was made for it.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    if (window.on_new_window) {
      window.on_new_window(std::string(
          text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))));
    }
    return nullptr;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    if (!window.on_page_load) return;
    // Redirects and commits are dropped. WebKit emits the finished event after a failed load as
    // well, so Finished does not mean success.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    std::string address(text_or_empty(webkit_web_view_get_uri(view)));
    window.on_page_load(*window.shell->app_, address,
                        event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
  }

  static gboolean bridge_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    window.shell->handle_bridge_message(window, message, reply);
    // TRUE claims the message, so WebKit waits for the reply object, which may be answered after
    // this returns.
    return TRUE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto& window = *static_cast<LauncherWindow*>(data);
    window.shell->forget(window);
  }

  static void content_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell*>(data)->answer_content(request);
  }
};

// Must run on the thread that will later call run_loop, since the constructing thread is recorded
// as the loop thread.
GtkShell::GtkShell(ShellOptions options, std::unique_ptr<InstanceLock> lock, std::string invoke_key,
                   std::string executable)
    : options_(std::move(options)),
      lock_(std::move(lock)),
      invoke_key_(std::move(invoke_key)),
      executable_(std::move(executable)),
      loop_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<TaskQueue>([this] {
        // g_idle_add_full may be called from any thread, which lets a worker's task wake the loop.
        // G_PRIORITY_DEFAULT puts posted tasks ahead of GTK's redraws and ordinary idle work.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
              static_cast<GtkShell*>(data)->queue_->run_pending();
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
      })),
      loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkShell::~GtkShell() {
  g_main_loop_unref(loop_);
}

// Call once the shell is owned by a shared_ptr, as shared_from_this needs it, and before run_loop,
// whose setup hook uses app_ and whose windows use context_.
void GtkShell::start(std::shared_ptr<const StateRegistry> states) {
  app_.emplace(shared_from_this(), std::move(states));

  context_.reset(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, &WindowCallbacks::content_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  gtk_window_set_default_icon_name("cinderhold");

  if (lock_) {
    // The listener holds the shell weakly so that it does not keep it alive; each hand-over is
    // posted, so the hook runs on the loop thread whichever thread the lock calls from.
    std::weak_ptr<GtkShell> weak = shared_from_this();
    std::string error = lock_->listen([weak](HandOver hand_over) {
      auto shell = weak.lock();
      if (!shell) return;
      shell->queue_->post([shell, hand_over = std::move(hand_over)]() mutable {
        if (shell->options_.on_second_instance) {
          shell->options_.on_second_instance(*shell->app_, std::move(hand_over.arguments),
                                             std::move(hand_over.working_directory));
        }
      });
    });
    if (!error.empty())
      report(format_message("single-instance hand-over unavailable: {}", {error}));
  }
}

void GtkShell::run_loop() {
  // Setup runs inside the loop because g_main_loop_quit has no effect before g_main_loop_run: if
  // setup opened no window, a quit requested too early would be lost and the loop would never end.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        if (shell->options_.on_setup) {
          Status status = shell->options_.on_setup(*shell->app_);
          if (!status) fatal(format_message("Failed to setup app: {}", {status.message()}));
        }
        shell->setup_done_ = true;
        shell->quit_if_no_window();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
}

void GtkShell::quit_if_no_window() {
  if (setup_done_ && windows_.empty()) g_main_loop_quit(loop_);
}

// On the loop thread the task has run by the time this returns and may overtake tasks already
// queued; from another thread it is only queued.
void GtkShell::run_on_loop(TaskQueue::Task task) {
  if (on_loop_thread()) {
    task();
    return;
  }
  queue_->post(std::move(task));
}

LauncherWindow* GtkShell::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

// Callable from any thread. Off the loop thread the caller blocks until the loop has built the
// window, so it needs the loop to be running; on the loop thread it builds directly, since waiting
// there for a queued task would never end.
Status GtkShell::create_window(WindowSettings settings) {
  if (on_loop_thread()) return build_window(std::move(settings));
  auto built = std::make_shared<std::promise<Status>>();
  auto outcome = built->get_future();
  queue_->post([this, built, settings = std::move(settings)]() mutable {
    built->set_value(build_window(std::move(settings)));
  });
  return outcome.get();
}

// Reads the locked set of labels rather than windows_, so that any thread may ask; on another
// thread the answer can be out of date as soon as it is returned.
bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return open_labels_.find(label) != open_labels_.end();
}

Status GtkShell::request(std::string_view label, WindowRequest request) {
  if (!has_window(label)) {
    return Status::error(format_message("no window labelled \"{}\" is open", {label}));
  }
  if (on_loop_thread()) {
    apply(*find(label), request);
    return Status::ok();
  }
  // The window may close before the task runs, so it is looked up again; the ok returned below
  // means queued, not done.
  queue_->post([this, label = std::string(label), request] {
    if (LauncherWindow* window = find(label)) apply(*window, request);
  });
  return Status::ok();
}

void GtkShell::apply(LauncherWindow& window, WindowRequest request) {
  switch (request) {
    case WindowRequest::Maximize:
      gtk_window_maximize(window.window);
      break;
    case WindowRequest::Unminimize:
      gtk_window_unminimize(window.window);
      break;
    case WindowRequest::Show:
      gtk_widget_set_visible(GTK_WIDGET(window.window), TRUE);
      break;
    case WindowRequest::Focus:
      gtk_window_present(window.window);
      gtk_widget_grab_focus(GTK_WIDGET(window.view));
      break;
  }
}

// No value means no such window, as distinct from a hidden one.
std::optional<bool> GtkShell::is_visible(std::string_view label) {
  auto query = [this, label = std::string(label)]() -> std::optional<bool> {
    LauncherWindow* window = find(label);
    if (window == nullptr) return std::nullopt;
    // A minimised window is still visible: only a hidden one is not.
    return gtk_widget_get_visible(GTK_WIDGET(window->window)) != FALSE;
  };
  if (on_loop_thread()) return query();
  if (!has_window(label)) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<bool>>>();
  auto outcome = answer->get_future();
  queue_->post([answer, query] { answer->set_value(query()); });
  return outcome.get();
}

// Queued even on the loop thread, so a window closed from one of its own hooks is destroyed after
// that hook has returned. An unknown label is ignored.
void GtkShell::close(std::string_view label) {
  queue_->post([this, label = std::string(label)] {
    // gtk_window_close ignores a window that was never shown.
    if (LauncherWindow* window = find(label)) gtk_window_destroy(window->window);
  });
}

// Ok means the script was handed over or queued, not that it ran: with no callback, its result and
// its errors are dropped.
Status GtkShell::run_script(std::string_view label, std::string script) {
  if (!has_window(label)) {
    return Status::error(format_message("no window labelled \"{}\" is open", {label}));
  }
  run_on_loop([this, label = std::string(label), script = std::move(script)] {
    LauncherWindow* window = find(label);
    if (window == nullptr) return;
    webkit_web_view_evaluate_javascript(window->view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
  return Status::ok();
}

Status GtkShell::open_link(std::string_view address) {
  std::string text(address);
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error)) return Status::ok();
  ErrorPtr error(raw_error);
  return Status::error(error ? error->message : "no handler for the address");
}

// Replaces this process and does not return. The lock is released first so that the new process
// can take it instead of handing over to the one that is leaving.
void GtkShell::restart() {
  if (lock_) lock_->release();
  std::vector<std::string> arguments = options_.arguments;
  if (arguments.empty()) arguments.push_back(executable_);
  // The pointers lead into arguments, which must not change from here on. The program started is
  // executable_, whatever the first argument says.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  int error = posix_spawn(&child, executable_.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) report(format_message("restart failed: {}", {std::strerror(error)}));
  // _exit runs no exit handlers and flushes no stdio buffers, so pending output is written out
  // first.
  std::fflush(nullptr);
  ::_exit(0);
}

// Sets css_class to the colour's class name in every case, but installs the rule on the display
// only the first time that colour is seen; later windows of the same colour share it.
void GtkShell::add_background_style(const Rgba& color, std::string& css_class) {
  css_class = "cinderhold-background-" + hex_color(color);
  if (!background_classes_.insert(css_class).second) return;
  std::string css =
      format_message("window.{} { background-color: rgba({}, {}, {}, {}); }",
                     {css_class, std::to_string(color.red), std::to_string(color.green),
                      std::to_string(color.blue), std::to_string(color.alpha / 255.0)});
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                             GTK_STYLE_PROVIDER(provider.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Loop thread only. Nothing is entered in the tables until the window is complete, so an early
// error return leaves no trace in them.
Status GtkShell::build_window(WindowSettings settings) {
  if (find(settings.label) != nullptr) {
    return Status::error(
        format_message("a window labelled \"{}\" is already open", {settings.label}));
  }
  auto window = std::make_unique<LauncherWindow>();
  window->shell = this;
  window->label = settings.label;
  window->on_navigation = std::move(settings.on_navigation);
  window->may_navigate_frame = std::move(settings.may_navigate_frame);
  window->on_new_window = std::move(settings.on_new_window);
  window->on_page_load = std::move(settings.on_page_load);
  window->on_closed = std::move(settings.on_closed);

  // One content manager per view: its messages name the calling window.
  window->content_manager.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = window->content_manager.get();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, kBridgeHandler, kBridgeWorld)) {
    return Status::error("the script bridge could not be registered");
  }
  // The relay runs in the world where the message handler is registered; the other two scripts run
  // in the page's own world, which has no such handler.
  add_user_script(manager, bridge_relay_script(), kBridgeWorld);
  add_user_script(manager, page_bridge_script(invoke_key_), nullptr);
  add_user_script(manager, link_click_script(), nullptr);

  GObjectPtr<WebKitSettings> view_settings(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(view_settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A new view starts with a floating reference, which the window takes over when the view becomes
  // its child; view_reference adds a second one that does not depend on the window.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                              "user-content-manager", manager, "settings",
                                              view_settings.get(), nullptr));
  window->view_reference.reset(WEBKIT_WEB_VIEW(g_object_ref(window->view)));
  GdkRGBA background = to_gdk(settings.background);
  webkit_web_view_set_background_color(window->view, &background);

  window->window = GTK_WINDOW(gtk_window_new());
  std::string css_class;
  add_background_style(settings.background, css_class);
  gtk_widget_add_css_class(GTK_WIDGET(window->window), css_class.c_str());
  gtk_window_set_title(window->window, settings.title.c_str());
  gtk_window_set_icon_name(window->window, "cinderhold");
  gtk_window_set_default_size(window->window, settings.width, settings.height);
  gtk_widget_set_size_request(GTK_WIDGET(window->window), settings.min_width, settings.min_height);
  gtk_window_set_child(window->window, GTK_WIDGET(window->view));
  if (settings.maximized) gtk_window_maximize(window->window);

  // The handlers keep this raw pointer. It stays right when the unique_ptr moves into windows_,
  // since the record itself does not move.
  LauncherWindow* raw = window.get();
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&WindowCallbacks::decide_policy), raw);
  g_signal_connect(window->view, "create", G_CALLBACK(&WindowCallbacks::create), raw);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&WindowCallbacks::load_changed), raw);
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&WindowCallbacks::bridge_message), raw);
  g_signal_connect(window->window, "destroy", G_CALLBACK(&WindowCallbacks::destroyed), raw);

  std::string address = settings.local_start
                            ? std::string(kLocalOrigin) + "/" + settings.start_address
                            : settings.start_address;
  // Started only now that the handlers are connected, so the first page passes the same hooks as
  // later ones.
  webkit_web_view_load_uri(window->view, address.c_str());

  windows_.emplace(settings.label, std::move(window));
  {
    std::lock_guard lock(labels_mutex_);
    open_labels_.insert(settings.label);
  }
  if (settings.visible) {
    if (settings.focused) {
      gtk_window_present(raw->window);
      gtk_widget_grab_focus(GTK_WIDGET(raw->view));
    } else {
      gtk_widget_set_visible(GTK_WIDGET(raw->window), TRUE);
    }
  }
  return Status::ok();
}

// Runs while GTK destroys the window. The view is kept alive by view_reference and could still
// emit signals, so its handlers go first, before the record they point to.
void GtkShell::forget(LauncherWindow& window) {
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.content_manager.get(), &window);
  auto found = windows_.find(window.label);
  if (found == windows_.end()) return;
  // Taken out of the map but kept to the end of the function, since window refers to it and the
  // closed hook lives in it.
  std::unique_ptr<LauncherWindow> closed = std::move(found->second);
  windows_.erase(found);
  {
    std::lock_guard lock(labels_mutex_);
    open_labels_.erase(closed->label);
  }
  // Called once the label is free in both tables, so the hook may open a window under the same
  // label; the quit check comes after it and then finds that window.
  if (closed->on_closed) closed->on_closed(*app_);
  quit_if_no_window();
}

void GtkShell::answer_content(WebKitURISchemeRequest* request) {
  std::string_view uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  std::optional<ContentResponse> content;
  bool local = uri.substr(0, kLocalOrigin.size()) == kLocalOrigin &&
               (uri.size() == kLocalOrigin.size() || uri[kLocalOrigin.size()] == '/' ||
                uri[kLocalOrigin.size()] == '?' || uri[kLocalOrigin.size()] == '#');
  if (local && options_.content) {
    content = options_.content(text_or_empty(webkit_uri_scheme_request_get_path(request)));
  }
  if (!content) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the body, so the stream, which WebKit reads later, does not depend on
  // content; the stream holds its own reference to the bytes.
  GBytes* bytes = g_bytes_new(content->body.data(), content->body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(content->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content->content_type.c_str());
  // The header set replaces every header, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content->content_type.c_str());
  if (content->security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content->security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkShell::handle_bridge_message(LauncherWindow& window, JSCValue* message,
                                     WebKitScriptMessageReply* reply) {
  // Built before any check, so each early return below drops an unanswered reply and leaves the
  // rest to its destructor.
  auto bridge_reply =
      std::make_unique<BridgeReply>(weak_from_this(), reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) return;
  char* raw_text = jsc_value_to_string(message);
  std::string text = raw_text != nullptr ? raw_text : "";
  g_free(raw_text);
  auto call = parse_bridge_call(text);
  if (!call || !options_.on_command) return;

  Invocation invocation;
  invocation.command = std::move(call->command);
  invocation.arguments = std::move(call->arguments);
  invocation.arguments_are_bytes = call->arguments_are_bytes;
  invocation.window_label = window.label;
  invocation.page_url = text_or_empty(webkit_web_view_get_uri(window.view));
  invocation.invoke_key = std::move(call->invoke_key);
  // The hook now owns the reply and may answer it later or from another thread.
  options_.on_command(*app_, std::move(invocation), std::move(bridge_reply));
}

}  // namespace cinderhold::shell::gtk
