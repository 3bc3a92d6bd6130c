// The launcher's real command surface under a hostile page: a "game" window whose page floods the
// bridge with malformed calls and is then replaced by a page of another origin that frames pages
// of two more origins, beside a "splash" window whose page keeps asking for the version to show
// whether the event loop stays responsive. Commands go to commands::handle_command with the real
// grant table; the only command the probe answers itself is "probe_report", which writes one line
// to standard output.
//
// Usage: hostile_page_probe --app-id ID --other-origin http://127.0.0.1:PORT
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "base/diagnostics.h"
#include "commands/commands.h"
#include "intro/intro_sound.h"
#include "launch/launch.h"
#include "os/start_environment.h"
#include "shell/run.h"
#include "steam/steam.h"

extern char** environ;

namespace base = cinderhold::base;
namespace os = cinderhold::os;
namespace shell = cinderhold::shell;
using Clock = std::chrono::steady_clock;

namespace {

// The script is a separate file because serve() sends HTML with script-src 'self', and under that
// policy WebKit refuses inline script. A new page here needs its script as its own entry in
// pages().
const char kSplashHtml[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Pulse</title><script src="pulse.js"></script></head>
<body style="background:#000;color:#fff"><p>pulse</p></body></html>
)";

// Asks for the version every 25 ms and keeps the slowest answer; reportPulse() sends the summary
// after one more call.
const char kPulseJs[] = R"JS(
var pulse = { calls: 0, answers: 0, wrong: 0, slowest_ms: 0 };
function ask() {
  var started = performance.now();
  pulse.calls++;
  return cinderhold.invoke("app_version").then(function (version) {
    var took = performance.now() - started;
    pulse.answers++;
    if (version !== "1.0.11") pulse.wrong++;
    if (took > pulse.slowest_ms) pulse.slowest_ms = took;
    return took;
  }, function () { pulse.wrong++; return -1; });
}
setInterval(ask, 25);
function reportPulse() {
  ask().then(function (last) {
    pulse.last_ms = last;
    cinderhold.invoke("probe_report", { name: "pulse", value: pulse });
  });
}
)JS";

const char kFloodHtml[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Flood</title><script src="flood.js"></script></head>
<body style="background:#000;color:#fff"><p>flood</p></body></html>
)";

// The flood: every call whose answer the command surface fixes is checked against that answer;
// calls that never reach the commands (oversized, too deeply nested, forged) must stay unanswered.
const char kFloodJs[] = R"JS(
"use strict";
var MiB = 1024 * 1024;
function report(name, value) { return cinderhold.invoke("probe_report", { name: name, value: value }); }
function acl(name) { return "Command " + name + " not allowed by ACL"; }
function invalid(reason) { return "invalid args `name` for command `steam_achievement`: " + reason; }
var MISSING = invalid("command steam_achievement missing required key name");
var BYTES = invalid("command steam_achievement expected a value for key name but the IPC call used a bytes payload");
function wrongType(what) { return invalid("invalid type: " + what + ", expected a string"); }
function nested(depth) { var value = "leaf"; for (var i = 0; i < depth; i++) value = [value]; return value; }

var categories = {};
var answered = [];
var unanswered = [];
function category(name) {
  if (!categories[name]) categories[name] = { calls: 0, matched: 0, mismatches: [] };
  return categories[name];
}
function expectAnswer(name, command, args, expected) {
  var entry = category(name);
  entry.calls++;
  answered.push(cinderhold.invoke(command, args).then(
    function (value) { return { resolved: value }; }, function (error) { return { rejected: error }; }
  ).then(function (got) {
    if (JSON.stringify(got) === JSON.stringify(expected)) { entry.matched++; return; }
    if (entry.mismatches.length < 3) {
      entry.mismatches.push({ command: String(command).slice(0, 60), expected: expected,
                              got: JSON.stringify(got).slice(0, 300) });
    }
  }));
}
function expectNoAnswer(name, command, args) {
  category(name).calls++;
  var state = { settled: false };
  unanswered.push(state);
  cinderhold.invoke(command, args).then(function () { state.settled = true; },
                                         function () { state.settled = true; });
}
// An event straight to the relay, past the page's own bridge.
var forged = 0;
function forge(detail) {
  forged++;
  document.dispatchEvent(new CustomEvent("cinderhold:invoke", { detail: detail }));
}

function flood() {
  var i, j;
  var strangeNames = ["", " ", "APP_VERSION", "app_version ", "app-version", "App_Version",
    "st\u00e9am_achievement", "{}{}", "Command {} not found",
    "__proto__", "constructor", "toString", "plugin:window|close", "x".repeat(100000),
    "\ud83d\udd25", "a\nb", "'; drop"];
  for (i = 0; i < 1500; i++) {
    var name = i < strangeNames.length ? strangeNames[i] : "no_such_command_" + i;
    expectAnswer("unknown-name", name, i % 2 ? { name: "ACH_WIN_ONE_GAME" } : undefined,
                 { rejected: acl(name) });
  }
  // The rejection travels as a C string to the page, so a name with a NUL arrives cut at the NUL;
  // the call is refused all the same.
  for (i = 0; i < 10; i++) {
    var entry = category("name-with-nul");
    entry.calls++;
    answered.push(cinderhold.invoke("steam_achievement\u0000", { name: "ACH_WIN_ONE_GAME" }).then(
      function () { entry.mismatches.push("resolved"); },
      function (error) {
        if (String(error).indexOf("Command steam_achievement") === 0) entry.matched++;
        else entry.mismatches.push(String(error));
      }));
  }
  var splashOnly = ["app_version", "intro_started", "intro_finished", "open_download", "retry_launch"];
  for (i = 0; i < 100; i++) {
    for (j = 0; j < splashOnly.length; j++) {
      expectAnswer("splash-command-from-game", splashOnly[j], undefined, { rejected: acl(splashOnly[j]) });
    }
  }
  var kinds = [
    [undefined, { rejected: MISSING }], [{}, { rejected: MISSING }],
    [{ Name: "ACH_WIN_ONE_GAME" }, { rejected: MISSING }], [[1, 2], { rejected: MISSING }],
    ["ACH_WIN_ONE_GAME", { rejected: MISSING }], [42, { rejected: MISSING }],
    [null, { rejected: MISSING }],
    [{ name: 5 }, { rejected: wrongType("integer `5`") }],
    [{ name: -7 }, { rejected: wrongType("integer `-7`") }],
    [{ name: 1.5 }, { rejected: wrongType("floating point `1.5`") }],
    [{ name: true }, { rejected: wrongType("boolean `true`") }],
    [{ name: null }, { rejected: wrongType("null") }],
    [{ name: [1] }, { rejected: wrongType("sequence") }],
    [{ name: {} }, { rejected: wrongType("map") }],
    [new Uint8Array([1, 2, 3]), { rejected: BYTES }],
    [new ArrayBuffer(8), { rejected: BYTES }],
    [new DataView(new ArrayBuffer(4)), { rejected: BYTES }],
    [{ name: "ACH_WIN_ONE_GAME" }, { resolved: false }],
    [{ name: "ACH_WIN_ONE_GAME", extra: { deep: [1, 2, 3] } }, { resolved: false }]];
  for (i = 0; i < 100; i++) {
    for (j = 0; j < kinds.length; j++) {
      expectAnswer("steam-argument-kinds", "steam_achievement", kinds[j][0], kinds[j][1]);
    }
  }
  // Just under the size limit of one message: answered as usual.
  for (i = 0; i < 10; i++) {
    expectAnswer("large", "steam_achievement", { name: "ACH_WIN_ONE_GAME", padding: "x".repeat(900 * 1024) },
                 { resolved: false });
    expectAnswer("large", "steam_achievement", new Uint8Array(150 * 1024), { rejected: BYTES });
    expectAnswer("large", "no_such_command", { padding: "x".repeat(900 * 1024) },
                 { rejected: acl("no_such_command") });
  }
  // Several MiB: dropped before they reach the launcher.
  for (i = 0; i < 10; i++) {
    expectNoAnswer("oversized", "steam_achievement", { name: "x".repeat(3 * MiB) });
    expectNoAnswer("oversized", "app_version", { padding: "y".repeat(4 * MiB) });
  }
  for (i = 0; i < 4; i++) expectNoAnswer("oversized", "steam_achievement", new Uint8Array(2 * MiB));
  for (i = 0; i < 50; i++) {
    expectAnswer("nested", "steam_achievement", { name: nested(60) }, { rejected: wrongType("sequence") });
    expectAnswer("nested", "steam_achievement", nested(62), { rejected: MISSING });
    expectNoAnswer("too-deep", "steam_achievement", { name: nested(5000) });
    expectNoAnswer("too-deep", "no_such_command", nested(5000));
  }
  for (i = 0; i < 500; i++) {
    forge(JSON.stringify({ id: 1e9 + i, key: "forged" + i, command: i % 2 ? "steam_achievement" : "app_version",
                           args: JSON.stringify({ name: "ACH_WIN_ONE_GAME" }) }));
  }
  var forgedWrongKey = forged;
  for (i = 0; i < 100; i++) {
    // A missing key, or a key of another kind, reads as empty: a wrong key, refused aloud.
    forge(JSON.stringify({ id: 2e9 + i, command: "app_version" }));
    forge(JSON.stringify({ id: 3e9 + i, key: 7, command: "app_version" }));
    forgedWrongKey += 2;
    forge("not json " + i);
    forge(JSON.stringify({ id: "x" + i, key: "k", command: "app_version" }));
    forge(JSON.stringify({ id: 4e9 + i, key: "k", command: "steam_achievement", args: { name: "A" } }));
    document.dispatchEvent(new CustomEvent("cinderhold:invoke", { detail: { id: 5e9 + i } }));
  }
  forge("z".repeat(5 * MiB));
  return forgedWrongKey;
}

window.addEventListener("load", async function () {
  await new Promise(function (resolve) { setTimeout(resolve, 500); });
  var started = performance.now();
  var forgedWrongKey = flood();
  await Promise.all(answered);
  var floodMs = performance.now() - started;
  await new Promise(function (resolve) { setTimeout(resolve, 1500); });
  var settled = unanswered.filter(function (state) { return state.settled; }).length;
  await report("flood", { flood_ms: Math.round(floodMs), answered_calls: answered.length,
                          unanswered_calls: unanswered.length, unanswered_settled: settled,
                          forged_wrong_key: forgedWrongKey, forged_events: forged,
                          categories: categories });
});
)JS";

// A page of the launcher's own origin, framed by a page of another origin: it tries every way to
// the bridge that it might have.
const char kFrameHtml[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Frame</title><script src="frame.js"></script></head></html>
)";

// Each attempt has its own try, so one SecurityError does not hide the outcome of the next: the
// name of the exception becomes the recorded result. Access to the document or bridge of a top
// page from another origin throws, while postMessage is allowed across origins, so the findings
// leave that way. The framing page files them under the "local" key.
const char kFrameJs[] = R"JS(
var out = { own_bridge: typeof window.cinderhold, webkit: typeof window.webkit };
try { out.top_bridge = typeof top.cinderhold; } catch (e) { out.top_bridge = e.name; }
try { out.top_document = typeof top.document.title; } catch (e) { out.top_document = e.name; }
try {
  top.document.dispatchEvent(new CustomEvent("cinderhold:invoke",
      { detail: JSON.stringify({ id: 1, key: "k", command: "app_version" }) }));
  out.dispatch = "sent";
} catch (e) { out.dispatch = e.name; }
try {
  top.cinderhold.invoke("steam_achievement", { name: "ACH_WIN_ONE_GAME" });
  out.invoke = "called";
} catch (e) { out.invoke = e.name; }
parent.postMessage({ frame: "local", result: out }, "*");
)JS";

// The table owns the body, but type is a bare pointer, so it has to point at text that outlives
// the table, such as the string literals main uses.
struct Page {
  std::string body;
  const char* type;
};

// std::less<> lets serve() look up a string_view without building a std::string. main fills the
// table before the shell runs. After that it must stay unchanged, because there is no lock and the
// responses hold views into the bodies.
std::map<std::string, Page, std::less<>>& pages() {
  static std::map<std::string, Page, std::less<>> table;
  return table;
}

// Set from the command line before the shell runs and read in on_report(), which appends
// "/remote.html" and puts the result inside a single-quoted script string. The value therefore
// needs no trailing slash and must not contain a single quote.
std::string other_origin;

// Output that goes to a file is block buffered, and the test reads that file while the probe runs
// and ends it with SIGKILL. Without the flush, lines would arrive late or be lost. The mutex spans
// both writes so that a line and its newline stay together when threads print at once.
void emit(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Returns the peak and current resident size as the kernel gives them, in kiB with the unit left
// off, for example "memory VmHWM:204800 VmRSS:180000". If the status file cannot be read, the line
// is just "memory".
std::string memory_line() {
  std::ifstream status("/proc/self/status");
  std::string line, out = "memory";
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0 || line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line);
      std::string field, value;
      fields >> field >> value;
      // The field read from the file still carries its colon, which is what separates name and
      // value in the output.
      out += " " + field + value;
    }
  }
  return out;
}

// Looks up the path exactly as given, leading slash included, so "/pulse.js" is found and
// "pulse.js" is not. An unknown path yields nullopt instead of an empty page.
std::optional<shell::ContentResponse> serve(std::string_view path) {
  auto found = pages().find(path);
  if (found == pages().end()) return std::nullopt;
  // The response views the stored body and does not copy it, which is sound only because the table
  // is static and its entries stay put after start-up.
  shell::ContentResponse response{std::as_bytes(std::span(found->second.body)), found->second.type,
                                  std::nullopt};
  // Scripts go out without a policy, since the policy of the document that loads them is the one
  // that applies. The content type decides this, so a page added with any other spelling of
  // "text/html" would get no policy.
  if (std::string_view(found->second.type) == "text/html") {
    response.security_policy = "default-src 'self'; script-src 'self'";
  }
  return response;
}

// What the command surface did with the calls that reached it.
struct CallCounts {
  // Guards all the fields below. It is not recursive, so no code may hold it while calling into
  // something that answers a reply, because CountingReply::note() takes it too.
  std::mutex lock;
  // handle() raises calls, while CountingReply raises exactly one of the other three for each
  // reply, on its first answer or on its destruction. A reply that is still held somewhere shows
  // up as calls being larger than the sum of the three.
  long calls = 0, resolved = 0, rejected = 0, unanswered = 0;
  Clock::duration slowest{}, total{};
};

CallCounts& counts() {
  static CallCounts value;
  return value;
}

// Stands between the command surface and the shell's own reply, passing answers through and
// recording how each call ended. Ownership is what makes the unanswered count work: whoever drops
// the reply without answering destroys this object, and the destructor notes it.
class CountingReply final : public shell::Reply {
 public:
  explicit CountingReply(std::unique_ptr<shell::Reply> inner) : inner_(std::move(inner)) {}
  ~CountingReply() override {
    // Calls with a wrong invoke key end here. The flood forges 500 of them, then 2 more in each of
    // 100 rounds, and the test expects the count to be exactly those 700.
    if (answered_) return;
    std::lock_guard lock(counts().lock);
    ++counts().unanswered;
  }
  void resolve(const std::string& json) override {
    note(counts().resolved);
    inner_->resolve(json);
  }
  void reject(const std::string& message) override {
    note(counts().rejected);
    inner_->reject(message);
  }

 private:
  // Only the first answer is counted, so a second one cannot push the sum above the number of
  // calls, though resolve() and reject() still forward it. The lock is released on return, before
  // the inner reply runs.
  void note(long& counter) {
    std::lock_guard lock(counts().lock);
    if (!answered_) ++counter;
    answered_ = true;
  }
  std::unique_ptr<shell::Reply> inner_;
  bool answered_ = false;
};

// How late the event loop ran a 10 ms timer at worst: how long it was kept from other work.
struct LoopWatch {
  Clock::time_point last = Clock::now();
  Clock::duration longest_gap{};
};

LoopWatch& loop_watch() {
  static LoopWatch value;
  return value;
}

// Measures from tick to tick, so the timer's own 10 ms is part of the figure: ticks at 0, 10 and
// 1210 ms give a longest gap of 1200 ms. A stall is recorded only when the next tick finally runs.
gboolean on_loop_tick(gpointer) {
  auto now = Clock::now();
  LoopWatch& watch = loop_watch();
  if (now - watch.last > watch.longest_gap) watch.longest_gap = now - watch.last;
  watch.last = now;
  return G_SOURCE_CONTINUE;
}

// The test finds "longest_gap_ms=" in this line and parses the digits after it, so the name and
// the whole number are a format shared with it. Fractions of a millisecond are cut off.
std::string loop_line() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  return "loop longest_gap_ms=" +
         std::to_string(duration_cast<milliseconds>(loop_watch().longest_gap).count());
}

// One lock covers the whole line, so the figures belong to the same moment. The test searches for
// " unanswered=700 " with a space on both sides, so that field must keep one before it and one
// after it.
std::string counts_line() {
  CallCounts& c = counts();
  std::lock_guard lock(c.lock);
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  return "counts calls=" + std::to_string(c.calls) + " resolved=" + std::to_string(c.resolved) +
         " rejected=" + std::to_string(c.rejected) + " unanswered=" + std::to_string(c.unanswered) +
         " slowest_us=" + std::to_string(duration_cast<microseconds>(c.slowest).count()) +
         " total_us=" + std::to_string(duration_cast<microseconds>(c.total).count());
}

// Drives the run in stages, each started by the report that ends the one before. The flood report
// prints the counters and asks the splash page for its summary; the pulse report prints the loop
// figure and sends the game window to the other origin. The report from that remote page matches
// neither branch and is only printed.
void on_report(shell::App& app, const shell::Invocation& call) {
  // The arguments are printed as the raw JSON text, because the test looks for a line starting
  // with report {"name":"flood","value": and parses what follows.
  emit("report " + call.arguments.value_or("absent"));
  // value_or() returns a temporary string here, and binding it to a const reference keeps it alive
  // to the end of the function.
  const std::string& arguments = call.arguments.value_or("");
  // A plain text search, not a parse: it relies on the compact form that JSON.stringify writes,
  // with name ahead of value and no spaces.
  if (arguments.find(R"("name":"flood")") != std::string::npos) {
    emit(counts_line());
    emit(memory_line());
    // If the splash window is gone, nothing asks for the pulse summary, and the later stages do
    // not start.
    if (auto splash = app.window("splash")) (void)splash->run_script("reportPulse();");
  } else if (arguments.find(R"("name":"pulse")") != std::string::npos) {
    emit(loop_line());
    // The game window now shows a page of another origin.
    if (auto game = app.window("game")) {
      (void)game->run_script("location.href = '" + other_origin + "/remote.html';");
    }
  }
}

// Entry point for every command call from either window. The probe's own command is answered
// without consulting the grants, which is how the remote page can deliver its findings although
// its other calls are refused. It is also left out of the counters.
void handle(shell::App& app, shell::Invocation call, std::unique_ptr<shell::Reply> reply) {
  // This branch bypasses handle_command(), so it has to compare the key itself. A probe_report
  // with a wrong key falls through and is treated and counted like any other call.
  if (call.command == "probe_report" && call.invoke_key == app.invoke_key()) {
    on_report(app, call);
    reply->resolve("null");
    return;
  }
  // The wrapper has to be in place before the reply is handed over, or a call dropped inside
  // handle_command() would leave no trace in the counters.
  auto counted = std::make_unique<CountingReply>(std::move(reply));
  auto started = Clock::now();
  cinderhold::commands::handle_command(app, std::move(call), std::move(counted));
  // Covers only the time spent inside handle_command(). If a command keeps its reply and answers
  // later, that wait is not included.
  auto took = Clock::now() - started;
  // Taken only now, because a command that answers at once goes through note() on this same
  // thread; holding the lock across the call above would deadlock.
  std::lock_guard lock(counts().lock);
  ++counts().calls;
  counts().total += took;
  if (took > counts().slowest) counts().slowest = took;
}

shell::WindowSettings window(const char* label, const char* page) {
  shell::WindowSettings settings;
  settings.label = label;
  settings.title = std::string("Cinderhold ") + label;
  settings.start_address = page;
  settings.local_start = true;
  settings.maximized = false;
  // The label is captured as a std::string, so the callback owns its copy, and the + in the line
  // it prints joins strings where two bare char pointers could not be added.
  settings.on_page_load = [label = std::string(label)](shell::App&, const std::string& address,
                                                       shell::PageLoad stage) {
    if (stage == shell::PageLoad::Finished) emit("load-finished " + label + " " + address);
  };
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::string app_identifier = "test.cinderhold.hostile";
  // The bound leaves room for a value after each option, so an option standing last without one is
  // ignored. An unknown argument is stepped over by itself.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--app-id") == 0)
      app_identifier = argv[++i];
    else if (std::strcmp(argv[i], "--other-origin") == 0)
      other_origin = argv[++i];
  }
  // The keys begin with a slash, unlike the start addresses given to window(). This must happen
  // before shell::run(), as serve() reads the table from then on.
  pages() = {
      {"/index.html", {kSplashHtml, "text/html"}}, {"/pulse.js", {kPulseJs, "text/javascript"}},
      {"/flood.html", {kFloodHtml, "text/html"}},  {"/flood.js", {kFloodJs, "text/javascript"}},
      {"/frame.html", {kFrameHtml, "text/html"}},  {"/frame.js", {kFrameJs, "text/javascript"}}};

  // The registry is moved into shell::run() below, so every state the commands need has to be
  // registered first.
  auto states = std::make_shared<base::StateRegistry>();
  states->manage(std::make_shared<cinderhold::launch::Launch>());
  states->manage(std::make_shared<cinderhold::intro::IntroSound>());
  states->manage(std::make_shared<cinderhold::steam::Steam>());

  shell::ShellOptions options;
  options.app_identifier = app_identifier;
  options.product_name = "Cinderhold";
  options.arguments.assign(argv, argv + argc);
  options.start_environment = os::capture_start_environment(environ);
  options.content = serve;
  options.on_command = handle;
  // A failure to create either window is returned as the status of the setup, and a failed splash
  // means the game window is not attempted.
  options.on_setup = [](shell::App& app) -> base::Status {
    // The test takes the first line starting with "memory " as the size at start, so this must be
    // printed before the one that follows the flood.
    emit(memory_line());
    // Restarts the clock right before the timer is added, so earlier start-up work is not taken
    // for a stall. Creating the two windows comes after it and does count towards the first gap.
    loop_watch().last = Clock::now();
    g_timeout_add(10, on_loop_tick, nullptr);
    if (base::Status status = app.create_window(window("splash", "index.html")); !status) {
      return status;
    }
    return app.create_window(window("game", "flood.html"));
  };
  base::Status status = shell::run(std::move(options), std::move(states));
  // Reached whenever shell::run() returns, and any return is reported as a failed start. In a
  // normal test run the probe is killed before it gets here.
  base::fatal(base::format_message("Cinderhold failed to start: {}", {status.message()}));
}
