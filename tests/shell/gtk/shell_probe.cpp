// A small program on the shell, driven by the display tests: it serves a few pages from its own
// table, answers a handful of commands and writes what happens to standard output, one event a
// line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/thread.h"
#include "os/start_environment.h"
#include "shell/run.h"
#include "x_mapped.h"

// Turns the command line into shell options and hands them to the shell, which then calls back:
// setup opens the windows, serve supplies their pages and handle answers the commands the page
// scripts invoke. In the default run the page script sets the pace, trying one command after
// another, reporting each result and ending with "order", which starts a thread that sends window
// requests. Event lines from callbacks and from that thread go through emit, which keeps them
// whole. The flags choose another setup instead. With --children, a marker file in the given
// directory tells the first run from its restarted copy, which records its environment before the
// shell starts.
extern char** environ;

namespace base = cinderhold::base;
namespace os = cinderhold::os;
namespace shell = cinderhold::shell;

namespace {

// The script is a file of its own because the policy that serve sends with HTML, script-src
// 'self', refuses inline scripts.
const char kIndexHtml[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title><script src="probe.js"></script></head>
<body style="background:#000;color:#fff"><p id="state">probe</p>
<a id="blank" href="https://example.invalid/" target="_blank">out</a></body></html>
)";

// Each await holds back the next command until the report before it is answered, so these reports
// come out in a fixed order. settle turns a rejection into a value; without it the refused "fail"
// would end the load handler early. "drop" gets no answer, so it is raced against 500 ms and
// reported as pending. The forged request carries a wrong key and has 700 ms to be answered before
// its report, and "order" is invoked only once that report is answered. The iframe's report
// arrives by message, independently of this sequence.
const char kProbeJs[] = R"JS(
function report(name, value) { return cinderhold.invoke("report", { name: name, value: value }); }
function settle(promise) {
  return promise.then(function (v) { return { resolved: v }; }, function (e) { return { rejected: e }; });
}
window.addEventListener("message", function (event) {
  if (event.data && event.data.frame) report("iframe", event.data.frame);
});
window.addEventListener("load", async function () {
  report("bridge", {
    writable: Object.getOwnPropertyDescriptor(window, "cinderhold").writable,
    configurable: Object.getOwnPropertyDescriptor(window, "cinderhold").configurable,
    webkit: typeof window.webkit
  });
  report("echo", await settle(cinderhold.invoke("echo", { a: [1, "x"] })));
  report("plain", await settle(cinderhold.invoke("echo")));
  report("bytes", await settle(cinderhold.invoke("echo", new Uint8Array([1, 2, 255]))));
  report("fail", await settle(cinderhold.invoke("fail")));
  report("dropped", await Promise.race([
    settle(cinderhold.invoke("drop")),
    new Promise(function (r) { setTimeout(function () { r("pending"); }, 500); })]));
  var forged = "none";
  document.addEventListener("cinderhold:answer", function (e) {
    if (JSON.parse(e.detail).id === 987654) forged = "answered";
  });
  document.dispatchEvent(new CustomEvent("cinderhold:invoke", { detail: JSON.stringify(
      { id: 987654, key: "00000000000000000000000000000000", command: "echo" }) }));
  setTimeout(function () { report("forged", forged).then(function () { cinderhold.invoke("order"); }); }, 700);
  var frame = document.createElement("iframe");
  frame.src = "data:text/html," + encodeURIComponent('<script src="app://main/frame.js"><\/script>');
  document.body.appendChild(frame);
});
)JS";

// Runs in a frame of another origin than the page that holds it.
const char kFrameJs[] = R"JS(
var out = { own: typeof window.cinderhold, webkit: typeof window.webkit };
try { top.document.title; out.top_document = "readable"; } catch (e) { out.top_document = e.name; }
try { out.top_bridge = typeof top.cinderhold; } catch (e) { out.top_bridge = e.name; }
try {
  top.document.dispatchEvent(new CustomEvent("cinderhold:invoke", { detail: "{}" }));
  out.dispatch = "sent";
} catch (e) { out.dispatch = e.name; }
parent.postMessage({ frame: out }, "*");
)JS";

// Counts the ticks of a 10 ms interval over two seconds of the page's own clock, and reports the
// viewport it was laid out in.
const char kTimersHtml[] =
    R"(<!doctype html><html><head><title>timers</title><script src="timers.js"></script></head></html>)";
// The end is decided by elapsed time, not by a number of ticks, so a throttled timer still
// finishes: at one tick a second it stops after two or three, where an unthrottled one reaches
// about 200. The interval is cleared before reporting, so there is one report.
const char kTimersJs[] = R"JS(
var ticks = 0;
var started = performance.now();
var timer = setInterval(function () {
  ticks++;
  var span = performance.now() - started;
  if (span < 2000) return;
  clearInterval(timer);
  cinderhold.invoke("report", { name: "timers", value: {
    visibility: document.visibilityState, ticks: ticks, span: Math.round(span),
    viewport: [innerWidth, innerHeight] } });
}, 10);
)JS";

const char kPlainHtml[] = "<!doctype html><title>plain</title><p>plain</p>";

// Borrows its text: both members point at constants that live as long as the process, which lets
// serve hand out the bytes without copying them.
struct Page {
  std::string_view body;
  const char* type;
};

// Keys include the leading slash, unlike the start addresses of the windows. The transparent
// comparator lets serve look up a string_view without building a string.
const std::map<std::string, Page, std::less<>> kPages = {
    {"/index.html", {kIndexHtml, "text/html"}},   {"/probe.js", {kProbeJs, "text/javascript"}},
    {"/plain.html", {kPlainHtml, "text/html"}},   {"/frame.js", {kFrameJs, "text/javascript"}},
    {"/timers.html", {kTimersHtml, "text/html"}}, {"/timers.js", {kTimersJs, "text/javascript"}},
};

// Callable from any thread. The lock covers the text and its newline, so two events never share a
// line. The flush is needed because output to a file is buffered, and the shell's _exit would
// discard whatever is still in the buffer.
void emit(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Matches the whole path exactly and gives nullopt for one that is not in the table.
std::optional<shell::ContentResponse> serve(std::string_view path) {
  auto found = kPages.find(path);
  if (found == kPages.end()) return std::nullopt;
  shell::ContentResponse response{std::as_bytes(std::span(found->second.body)), found->second.type,
                                  std::nullopt};
  // Compared as string_view because == on two char pointers would compare addresses. The policy
  // allows the page its own scripts and the data: iframe that the probe script adds.
  if (std::string_view(found->second.type) == "text/html") {
    response.security_policy = "default-src 'self'; script-src 'self'; frame-src data:";
  }
  return response;
}

// Sends window requests from another thread: each appends its number in the page, then the page
// reports what it collected.
void send_ordered_requests(shell::App app) {
  shell::WindowSettings second;
  second.label = "second";
  second.title = "Second";
  second.start_address = "plain.html";
  second.local_start = true;
  second.visible = false;
  second.on_closed = [](shell::App&) { emit("closed second"); };
  // Passed as a copy, not moved, so that the same settings can be sent again on the next line and
  // be refused for their label.
  base::Status created = app.create_window(second);
  bool duplicate_refused = !app.create_window(second).is_ok();
  emit("created-from-thread " + std::string(created ? "ok" : created.message()) +
       (duplicate_refused ? " duplicate-refused" : " duplicate-accepted") +
       (app.window("second") ? " found" : " missing"));
  auto visible = app.window("second")->is_visible();
  // The first test asks whether there was an answer at all, the second what it was.
  emit(std::string("second-visible ") + (!visible ? "unknown" : *visible ? "yes" : "no"));
  app.window("second")->close();

  auto window = app.window("main");
  if (!window) return;
  // Appends 0 to 39. The page's array shows the order in which the scripts really ran, whatever
  // the order in which they were sent.
  for (int i = 0; i < 40; ++i) {
    (void)window->run_script("window.order = (window.order || []).concat([" + std::to_string(i) +
                             "]);");
    // At 0, 10, 20 and 30 a request that returns a value is mixed in among the scripts; its answer
    // does not matter, only that the order survives it.
    if (i % 10 == 0) (void)window->is_visible();
  }
  (void)window->run_script("cinderhold.invoke('report', {name: 'order', value: window.order});");
}

// Owns the reply: a branch that returns without using it destroys it unanswered, which "drop" and
// a wrong key both do.
void handle(shell::App& app, shell::Invocation call, std::unique_ptr<shell::Reply> reply) {
  // Checked before anything else, so a forged call leaves no command line in the output and runs
  // nothing; only the mismatch is reported.
  if (call.invoke_key != app.invoke_key()) {
    base::report(base::format_message("invoke key mismatch: expected {}, received {}",
                                      {app.invoke_key(), call.invoke_key}));
    return;
  }
  emit("command " + call.command + " window=" + call.window_label + " page=" + call.page_url);
  if (call.command == "report") {
    emit("report " + call.arguments.value_or("absent"));
    reply->resolve("null");
  } else if (call.command == "echo") {
    // Answers are JSON text, so a string brings its own quotes. The page's three bytes 1, 2 and
    // 255 come back as "bytes:3"; other arguments are already JSON and go back unchanged.
    if (call.arguments_are_bytes) {
      reply->resolve("\"bytes:" + std::to_string(call.arguments->size()) + "\"");
    } else {
      reply->resolve(call.arguments.value_or("\"absent\""));
    }
    // Answers the same call again on purpose. A promise settles once, so the page's echo reports
    // must still show the first answer.
    reply->resolve("\"second answer\"");
  } else if (call.command == "fail") {
    // Unlike resolve, reject is given plain text without JSON quotes.
    reply->reject("refused");
  } else if (call.command == "order") {
    (void)base::start_detached_thread("order", [app] { send_ordered_requests(app); });
    // Answered without waiting for the thread, which holds its own copy of app and may outlive
    // this call.
    reply->resolve("null");
  } else if (call.command == "drop") {
    // Destroyed unanswered.
  } else {
    reply->reject("Command " + call.command + " not allowed by ACL");
  }
}

// Writes under a temporary name and renames it when complete, so that a reader polling for the
// final name never finds half a file.
void write_environment(const std::filesystem::path& path) {
  std::filesystem::path part = path.string() + ".part";
  {
    // The block closes the stream, and so flushes it, before the rename.
    std::ofstream out(part);
    for (char** entry = environ; *entry != nullptr; ++entry) out << *entry << '\n';
  }
  std::filesystem::rename(part, path);
}

// A window on one of the probe's own pages, hidden (and so not focused) or not.
shell::WindowSettings local_window(std::string label, std::string title, std::string page,
                                   bool visible) {
  shell::WindowSettings settings;
  settings.label = std::move(label);
  settings.title = std::move(title);
  settings.start_address = std::move(page);
  settings.local_start = true;
  settings.visible = visible;
  settings.focused = visible;
  return settings;
}

// Only a hidden window, whose page counts its timer ticks.
base::Status open_hidden_timers_window(shell::App& app) {
  return app.create_window(local_window("hidden", "Hidden", "timers.html", false));
}

// A visible window and a hidden one, swapped as the launcher reveals its game: once the visible
// window's page has loaded, the hidden one is maximised, shown and focused, and the visible one
// closed. When it closes, it tells whether the other is on screen by then.
base::Status open_swapped_windows(shell::App& app) {
  // Created before the front window, whose load callback looks it up by label and would do nothing
  // if it were missing.
  shell::WindowSettings back = local_window("back", "Back", "plain.html", false);
  back.on_closed = [](shell::App&) { emit("closed back"); };
  if (base::Status status = app.create_window(std::move(back)); !status) return status;
  // Hidden windows are realised when created: the X window exists now.
  auto back_state = std::make_shared<cinderhold::shell_test::XMapState>("Back");

  shell::WindowSettings front = local_window("main", "Front", "plain.html", true);
  // The flag is shared because the lambda's own captures are const, and copies of the callback
  // must agree on whether the swap has happened.
  front.on_page_load = [swapped = std::make_shared<bool>(false)](
                           shell::App& app, const std::string&, shell::PageLoad stage) {
    // Acts on the first finished load only; later loads and other stages are ignored.
    if (stage != shell::PageLoad::Finished || *swapped) return;
    *swapped = true;
    auto back = app.window("back");
    auto main = app.window("main");
    if (!back || !main) return;
    (void)back->maximize();
    (void)back->show();
    (void)back->focus();
    // Comes after the requests to show the other window; this order is what lets the close wait
    // for the reveal.
    main->close();
    emit("swapped");
  };
  front.on_closed = [back_state](shell::App&) {
    // Asked inside the close callback, so it tells the state at that moment. An empty result means
    // the window was not found.
    std::optional<bool> mapped = back_state->mapped();
    emit(std::string("closed main, back on screen: ") + (!mapped   ? "not found"
                                                         : *mapped ? "yes"
                                                                   : "no"));
  };
  return app.create_window(std::move(front));
}

// Opens an address with the default handler and restarts: both children record their
// environment in `directory`. The GTK shell's restart ends the process at once.
void start_children(shell::App& app, const std::string& directory) {
  // Read from the live environment during setup, so it shows a value the shell has set by then as
  // well as an inherited one.
  const char* renderer = std::getenv("GSK_RENDERER");
  emit(std::string("gsk-renderer ") + (renderer != nullptr ? renderer : "unset"));
  base::Status opened = app.open_link("cinderhold-test:from-probe");
  emit("open-link " + (opened ? std::string("ok") : opened.message()));
  // Creates the empty marker file and closes it at once. It must exist before the restart, or the
  // new copy would take itself for a first run and restart again.
  std::ofstream(std::filesystem::path(directory) / "restarted");
  app.restart();
}

}  // namespace

int main(int argc, char** argv) {
  // The shell ends every process with _exit: exit handlers and static destructors never run.
  std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
  shell::ShellOptions options;
  // Must come before the setenv calls below: the children are to get the environment as it was at
  // the start, without the Steam variables.
  options.start_environment = os::capture_start_environment(environ);
  std::string app_identifier = "test.cinderhold.probe";
  bool fail_setup = false;
  bool hidden_timers = false;
  bool swapped_windows = false;
  std::string children_directory;
  // Unknown arguments are skipped here but still reach the shell. An option that takes a value is
  // ignored when it comes last, so a trailing --app-id leaves the default identifier.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--app-id") == 0 && i + 1 < argc) app_identifier = argv[++i];
    if (std::strcmp(argv[i], "--fail-setup") == 0) fail_setup = true;
    if (std::strcmp(argv[i], "--hidden-timers") == 0) hidden_timers = true;
    if (std::strcmp(argv[i], "--swapped-windows") == 0) swapped_windows = true;
    if (std::strcmp(argv[i], "--children") == 0 && i + 1 < argc) children_directory = argv[++i];
  }
  if (!children_directory.empty()) {
    // The restarted copy: records what it was started with and ends.
    if (std::filesystem::exists(std::filesystem::path(children_directory) / "restarted")) {
      // Done before the shell runs, so this copy opens no window and does not restart again.
      write_environment(std::filesystem::path(children_directory) / "restarted.env");
      return 0;
    }
    // Variables of the launcher's own choosing, as the Steam client sets them.
    ::setenv("SteamAppId", "3021740", 1);
    ::setenv("SteamGameId", "3021740", 1);
  }
  options.app_identifier = app_identifier;
  options.product_name = "Cinderhold";
  options.arguments.assign(argv, argv + argc);
  options.content = serve;
  options.on_command = handle;
  // Joins the arguments with single spaces and no quoting, so an argument "two words" reads like
  // two.
  options.on_second_instance = [](shell::App&, std::vector<std::string> arguments,
                                  std::string working_directory) {
    std::string line = "second-instance";
    for (const std::string& argument : arguments) line += " " + argument;
    emit(line + " cwd=" + working_directory);
  };
  options.on_setup = [fail_setup, hidden_timers, swapped_windows,
                      children_directory](shell::App& app) -> base::Status {
    emit("setup");
    if (fail_setup) return base::Status::error("the probe was told to fail");
    if (hidden_timers) return open_hidden_timers_window(app);
    if (swapped_windows) return open_swapped_windows(app);
    // No return is needed: the restart ends the process, so the main window below is not opened in
    // this mode.
    if (!children_directory.empty()) start_children(app, children_directory);
    shell::WindowSettings settings;
    settings.label = "main";
    settings.title = "Cinderhold";
    settings.start_address = "index.html";
    settings.local_start = true;
    settings.on_navigation = [](const std::string& address) {
      emit("navigation " + address);
      return address.find("blocked") == std::string::npos;
    };
    settings.on_new_window = [](const std::string& address) { emit("new-window " + address); };
    settings.on_page_load = [](shell::App&, const std::string& address, shell::PageLoad stage) {
      // Any stage other than Started is written as finished.
      emit(std::string(stage == shell::PageLoad::Started ? "load-started " : "load-finished ") +
           address);
    };
    settings.on_closed = [](shell::App&) { emit("closed main"); };
    // Kept and returned at the end, so setup succeeds or fails by the first window, whatever the
    // duplicate below does.
    base::Status created = app.create_window(std::move(settings));
    // Only the label is set, since the clash of labels is what is being tried.
    shell::WindowSettings duplicate;
    duplicate.label = "main";
    bool duplicate_refused = !app.create_window(std::move(duplicate)).is_ok();
    emit(duplicate_refused ? "duplicate-refused" : "duplicate-accepted");
    return created;
  };
  // Returning from run counts as a failure to start, because a normal end leaves through _exit
  // inside it.
  base::Status status = shell::run(std::move(options), {});
  base::fatal(base::format_message("Cinderhold failed to start: {}", {status.message()}));
}
