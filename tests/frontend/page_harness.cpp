// Loads one local page into a 1280x800 web view, optionally with a stand-in script bridge and
// reduced motion, and prints what the page did as one JSON document on stdout.
//
//   frontend-page-harness PAGE [--query Q] [--bridge TABLE] [--reduced-motion] [--run JS]
//                         [--at MS | --after-intro MS | --after-timers N] [--snapshot PNG]
//
// TABLE is a JSON object from command name to an answer: {"value": V, "delay": MS} resolves with V
// after MS milliseconds (both optional), {"pending": true} never answers, {"reject": TEXT} rejects,
// {"throw": TEXT} throws from the call itself.
// Commands missing from the table answer null. --run is a script body run just before the record
// is read, --at the page time (performance.now) at which it is read, --after-intro the time after
// the page's intro_started call instead (needs --bridge), --after-timers the moment the page's Nth
// timer callback has run, however late the machine runs it. --snapshot also saves the visible page.
//
// The record numbers every event it notes (timer set, class change, bridge call) in one sequence
// ("seq"), and ties each class change and bridge call made inside a timer callback of the page to
// that timer ("timer", an index into "timers"), so tests can check order without reading clocks.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct Options {
  std::string page;
  std::string query;
  std::string bridge_table;
  bool bridge = false;
  bool reduced_motion = false;
  std::string run;
  int at_ms = 5000;
  int after_intro_ms = -1;
  int after_timers = -1;
  std::string snapshot;
};

using GText = std::unique_ptr<char, decltype(&g_free)>;

struct Harness {
  Options options;
  GMainLoop* loop = nullptr;
  int exit_code = 1;
  bool collecting = false;
};

std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\x3c";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Runs before any script of the page: records class changes, bridge calls and page errors.
std::string recorder_script(const Options& options) {
  std::string script = R"JS(
(function () {
  const record = { classes: [], invokes: [], timers: [], fired: [], errors: [] };
  window.__harnessRecord = record;
  let seq = 0;
  let currentTimer = null;
  record.next = function () { return ++seq; };
  record.timer = function () { return currentTimer; };
  const noteClasses = function (mutations) {
    const t = performance.now();
    for (const m of mutations) {
      if (m.attributeName !== "class") continue;
      record.classes.push({ id: m.target.id, from: m.oldValue, to: m.target.getAttribute("class"), t: t,
                            seq: ++seq, timer: currentTimer });
    }
  };
  const observer = new MutationObserver(noteClasses);
  observer.observe(document, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ["class"] });
  const setTimer = window.setTimeout.bind(window);
  window.__harnessSetTimeout = setTimer;
  window.setTimeout = function (callback, delay, ...rest) {
    const index = record.timers.length;
    record.timers.push({ delay: delay, t: performance.now(), seq: ++seq });
    if (typeof callback !== "function") return setTimer(callback, delay, ...rest);
    return setTimer(function (...args) {
      record.fired.push(index);
      currentTimer = index;
      try {
        return callback.apply(this, args);
      } finally {
        // The class changes this callback made, noted before anything else runs.
        noteClasses(observer.takeRecords());
        currentTimer = null;
      }
    }, delay, ...rest);
  };
  window.addEventListener("error", function (e) { record.errors.push(String(e.message)); });
  window.addEventListener("unhandledrejection", function (e) { record.errors.push("rejection: " + String(e.reason)); });
)JS";
  if (options.bridge) {
    script += "  const table = JSON.parse(" + js_string(options.bridge_table) + ");\n";
    script += R"JS(
  window.cinderhold = {
    invoke: function (command, args) {
      record.invokes.push({ command: command, args: args === undefined ? null : args, t: performance.now(),
                           seq: record.next(), timer: record.timer(),
                           imagesSettled: Array.from(document.images).every(i => i.complete) });
      const answer = Object.prototype.hasOwnProperty.call(table, command) ? table[command] : {};
      if (answer.throw) throw new Error(answer.throw);
      if (answer.pending) return new Promise(function () {});
      return new Promise(function (resolve, reject) {
        const settle = function () {
          if ("reject" in answer) reject(answer.reject);
          else resolve("value" in answer ? answer.value : null);
        };
        if (answer.delay) setTimer(settle, answer.delay);
        else settle();
      });
    },
  };
)JS";
  }
  return script + "})();\n";
}

// Waits until the page's clock reaches the collection time, runs the test's script, and answers
// the record together with every element that has an id.
std::string collector_body(const Options& options) {
  std::string wait =
      "const sleep = window.__harnessSetTimeout || setTimeout;\nawait new Promise(r => sleep(r, "
      "Math.max(0, " +
      std::to_string(options.at_ms) + " - performance.now())));\n";
  if (options.after_intro_ms >= 0) {
    wait = R"JS(
const sleep = window.__harnessSetTimeout || setTimeout;
let started;
while (!(started = (window.__harnessRecord?.invokes ?? []).find(c => c.command === "intro_started"))) {
  await new Promise(r => sleep(r, 5));
}
)JS" + std::string("await new Promise(r => sleep(r, Math.max(0, started.t + ") +
           std::to_string(options.after_intro_ms) + " - performance.now())));\n";
  }
  if (options.after_timers >= 0) {
    wait = R"JS(
const sleep = window.__harnessSetTimeout || setTimeout;
while ((window.__harnessRecord?.fired ?? []).length < )JS" +
           std::to_string(options.after_timers) + R"JS() {
  await new Promise(r => sleep(r, 5));
}
)JS";
  }
  return wait + options.run +
         R"JS(
;await new Promise(r => sleep(r, 50));
const record = window.__harnessRecord || { classes: [], invokes: [], errors: ["no recorder"] };
const elements = {};
for (const el of document.querySelectorAll("[id]")) {
  const style = getComputedStyle(el);
  elements[el.id] = { text: el.textContent, html: el.innerHTML, className: el.getAttribute("class"),
                      animationDuration: style.animationDuration, opacity: style.opacity };
}
const running = document.getAnimations().filter(a => a.playState === "running")
                                        .map(a => a.animationName || a.transitionProperty);
return JSON.stringify({ classes: record.classes, invokes: record.invokes, timers: record.timers, fired: record.fired,
                        errors: record.errors, running: running,
                        elements: elements, title: document.title, location: location.href,
                        reducedMotion: matchMedia("(prefers-reduced-motion: reduce)").matches,
                        viewport: [innerWidth, innerHeight] });
)JS";
}

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  auto* harness = static_cast<Harness*>(data);
  GError* error = nullptr;
  GdkTexture* texture =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (texture && gdk_texture_save_to_png(texture, harness->options.snapshot.c_str())) {
    harness->exit_code = 0;
  } else {
    std::fprintf(stderr, "page-harness: snapshot failed: %s\n", error ? error->message : "?");
    harness->exit_code = 1;
  }
  g_clear_error(&error);
  if (texture) g_object_unref(texture);
  g_main_loop_quit(harness->loop);
}

void collected(GObject* source, GAsyncResult* result, gpointer data) {
  auto* harness = static_cast<Harness*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) {
    const GText text(jsc_value_to_string(value), g_free);
    std::printf("%s\n", text.get());
    std::fflush(stdout);
    g_object_unref(value);
    harness->exit_code = 0;
  } else {
    std::fprintf(stderr, "page-harness: collecting failed: %s\n", error ? error->message : "?");
    g_clear_error(&error);
  }
  if (harness->exit_code == 0 && !harness->options.snapshot.empty()) {
    harness->exit_code = 1;
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshot_taken, harness);
    return;
  }
  g_main_loop_quit(harness->loop);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* harness = static_cast<Harness*>(data);
  if (event != WEBKIT_LOAD_FINISHED || harness->collecting) return;
  harness->collecting = true;
  const std::string body = collector_body(harness->options);
  webkit_web_view_call_async_javascript_function(view, body.c_str(), body.size(), nullptr, nullptr,
                                                 nullptr, nullptr, collected, harness);
}

gboolean give_up(gpointer data) {
  auto* harness = static_cast<Harness*>(data);
  std::fprintf(stderr, "page-harness: timed out\n");
  g_main_loop_quit(harness->loop);
  return G_SOURCE_REMOVE;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--reduced-motion") {
      options.reduced_motion = true;
    } else if (arg == "--query" && has_value) {
      options.query = argv[++i];
    } else if (arg == "--bridge" && has_value) {
      options.bridge = true;
      options.bridge_table = argv[++i];
    } else if (arg == "--run" && has_value) {
      options.run = argv[++i];
    } else if (arg == "--at" && has_value) {
      options.at_ms = std::atoi(argv[++i]);
    } else if (arg == "--after-intro" && has_value) {
      options.after_intro_ms = std::atoi(argv[++i]);
    } else if (arg == "--after-timers" && has_value) {
      options.after_timers = std::atoi(argv[++i]);
    } else if (arg == "--snapshot" && has_value) {
      options.snapshot = argv[++i];
    } else if (options.page.empty() && !arg.starts_with("--")) {
      options.page = arg;
    } else {
      return false;
    }
  }
  return !options.page.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Harness harness;
  if (!parse(argc, argv, harness.options)) {
    std::fprintf(
        stderr,
        "usage: %s PAGE [--query Q] [--bridge TABLE] [--reduced-motion] [--run JS] [--at MS] "
        "[--after-intro MS] [--after-timers N] [--snapshot PNG]\n",
        argv[0]);
    return 2;
  }
  gtk_init();
  // With GTK's animations off the engine reports prefers-reduced-motion to the page.
  if (harness.options.reduced_motion) {
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  }

  GError* error = nullptr;
  const GText uri(g_filename_to_uri(harness.options.page.c_str(), nullptr, &error), g_free);
  if (!uri) {
    std::fprintf(stderr, "page-harness: %s\n", error->message);
    g_error_free(error);
    return 2;
  }
  const std::string address = uri.get() + harness.options.query;

  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);

  WebKitUserContentManager* content =
      webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  const std::string recorder = recorder_script(harness.options);
  WebKitUserScript* script =
      webkit_user_script_new(recorder.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  harness.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), &harness);
  g_timeout_add(std::max(harness.options.at_ms, harness.options.after_intro_ms) + 20000, give_up,
                &harness);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  g_main_loop_run(harness.loop);

  gtk_window_destroy(GTK_WINDOW(window));
  g_main_loop_unref(harness.loop);
  return harness.exit_code;
}
