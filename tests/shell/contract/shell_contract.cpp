// What the shell's interface (shell/shell.h) promises, kept by the backend this program is linked
// with: the same cases run on WebKitGTK and, under Wine, on WebView2 against the stand-in engine.
// The program runs the shell as the launcher does (shell::run), plays the cases from the start-up
// hook and from a thread of its own, prints one line per case, then closes its windows, which ends
// the process.
//
// usage: shell_contract APP_IDENTIFIER
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/state_registry.h"
#include "base/status.h"
#include "base/thread.h"
#include "shell/app.h"
#include "shell/run.h"

namespace {

using cinderhold::base::Status;
using cinderhold::shell::App;
using cinderhold::shell::ShellOptions;
using cinderhold::shell::WindowRequest;
using cinderhold::shell::WindowSettings;

constexpr std::string_view kPage = "<!doctype html><title>contract</title><p>contract</p>";

// The outcome of every case, printed as it is known.
class Report {
 public:
  void check(const std::string& name, bool held, const std::string& detail = {}) {
    std::lock_guard lock(mutex_);
    if (held) {
      ++held_;
      std::printf("contract: held: %s\n", name.c_str());
    } else {
      ++broken_;
      std::printf("contract: BROKEN: %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ",
                  detail.c_str());
    }
    std::fflush(stdout);
  }
  void finish() {
    std::lock_guard lock(mutex_);
    if (broken_ == 0) {
      std::printf("contract: all %d cases held\n", held_);
    } else {
      std::printf("contract: %d held, %d BROKEN\n", held_, broken_);
    }
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
  int held_ = 0;
  int broken_ = 0;
};

WindowSettings window(const std::string& label, bool visible) {
  WindowSettings settings;
  settings.label = label;
  settings.title = "Shell contract " + label;
  settings.start_address = "index.html";
  settings.local_start = true;
  settings.visible = visible;
  settings.focused = visible;
  settings.maximized = false;
  settings.width = 960;
  settings.height = 600;
  return settings;
}

bool mentions(const Status& status, std::string_view words) {
  return !status && status.message().find(words) != std::string::npos;
}

// From a thread other than the loop's: every call waits or queues as the interface says, and the
// loop runs the requests in the order they were sent.
void from_another_thread(App app, std::shared_ptr<Report> report,
                         std::shared_ptr<std::atomic<int>> closed_hooks) {
  // A close, then a window of the same label: only if the close ran first is the label free. This
  // runs before any window is asked to show: a window closed while another is on its way to the
  // screen may stay until that one is there (GTK).
  Status order = app.create_window(window("order", false));
  report->check("a hidden window for the ordering case opens", bool(order), order.message());
  report->check("a script sent before a close is queued",
                bool(app.shell().run_script("order", "1")));
  app.shell().close("order");
  Status again = app.create_window(window("order", false));
  report->check("a close and a creation sent in that order run in that order", bool(again),
                again.message());
  app.shell().close("order");
  // The loop has run the close once it answers a later query.
  report->check("a window closed is gone for every later request",
                !app.shell().is_visible("order").has_value() && !app.window("order") &&
                    mentions(app.shell().run_script("order", "1"), "no window") &&
                    mentions(app.shell().request("order", WindowRequest::Focus), "no window"));
  Status side = app.create_window(window("side", false));
  report->check("create_window from another thread returns once the window is open",
                side && app.window("side").has_value(), side.message());
  report->check("is_visible from another thread waits for the loop's answer",
                app.shell().is_visible("side") == std::optional<bool>(false));
  report->check("a request from another thread is queued and succeeds",
                bool(app.shell().request("side", WindowRequest::Show)));
  report->check("a visibility query answers after the show sent before it",
                app.shell().is_visible("side") == std::optional<bool>(true));

  report->check("a window's closed hook runs once", closed_hooks->load() == 1,
                std::to_string(closed_hooks->load()));

  report->finish();
  app.shell().close("side");
  app.shell().close("main");
}

Status on_setup(App& app, std::shared_ptr<Report> report) {
  Status main_window = app.create_window(window("main", true));
  report->check("a window made on the loop is open when create_window returns",
                main_window && app.window("main").has_value(), main_window.message());
  if (!main_window) return main_window;
  report->check("a second window with an open window's label is refused",
                mentions(app.create_window(window("main", true)), "already open") &&
                    app.window("main").has_value());

  report->check("an unknown label has no window",
                !app.window("nowhere") && !app.shell().is_visible("nowhere").has_value() &&
                    mentions(app.shell().request("nowhere", WindowRequest::Show), "no window") &&
                    mentions(app.shell().run_script("nowhere", "1"), "no window"));

  auto closed_hooks = std::make_shared<std::atomic<int>>(0);
  WindowSettings closing = window("closing", false);
  closing.on_closed = [closed_hooks](App&) { closed_hooks->fetch_add(1); };
  Status made = app.create_window(std::move(closing));
  app.shell().close("closing");
  app.shell().close("closing");
  report->check("a close is queued, also on the loop's own thread",
                made && app.window("closing").has_value(), made.message());

  Status started = cinderhold::base::start_detached_thread(
      "contract",
      [copy = app, report, closed_hooks] { from_another_thread(copy, report, closed_hooks); });
  report->check("the contract's thread starts", bool(started), started.message());
  return Status::ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_contract APP_IDENTIFIER\n");
    return 2;
  }
  static const std::string identifier = argv[1];
  ShellOptions options;
  options.app_identifier = identifier;
  options.product_name = "Cinderhold";
  options.arguments.assign(argv, argv + argc);
  options.content = [](std::string_view path) -> std::optional<cinderhold::shell::ContentResponse> {
    if (path != "/index.html") return std::nullopt;
    return cinderhold::shell::ContentResponse{std::as_bytes(std::span(kPage)), "text/html", {}};
  };
  auto report = std::make_shared<Report>();
  options.on_setup = [report](App& app) { return on_setup(app, report); };
  Status failure = cinderhold::shell::run(std::move(options),
                                          std::make_shared<cinderhold::base::StateRegistry>());
  std::fprintf(stderr, "shell_contract: the shell did not run: %s\n", failure.message().c_str());
  return 2;
}
