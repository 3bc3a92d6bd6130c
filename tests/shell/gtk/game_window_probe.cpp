// The launcher's game window on the real engine, driven by game_window_test.py: the window that
// screens::create_game_window makes (the navigation policy's hooks) on the game address given,
// revealed as the launcher reveals it. What its page hooks hear is written to standard output,
// one event a line.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "os/start_environment.h"
#include "screens/screens.h"
#include "shell/run.h"
#include "url/url.h"

extern char** environ;

namespace base = cinderhold::base;
namespace os = cinderhold::os;
namespace screens = cinderhold::screens;
namespace shell = cinderhold::shell;

namespace {

void emit(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

// Usage: game_window_probe --app-id ID --game ADDRESS [--unguarded yes]
// With --unguarded the window is built as the launcher builds its windows but without the
// navigation policy, so that its page may leave the origin it was built on.
int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::string app_identifier, game;
  bool unguarded = false;
  for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == "--app-id") app_identifier = arguments[i + 1];
    if (arguments[i] == "--game") game = arguments[i + 1];
    if (arguments[i] == "--unguarded") unguarded = arguments[i + 1] == "yes";
  }
  auto game_address = cinderhold::url::parse(game);
  if (app_identifier.empty() || !game_address) {
    base::report("usage: game_window_probe --app-id ID --game ADDRESS");
    return 2;
  }

  shell::ShellOptions options;
  options.start_environment = os::capture_start_environment(environ);
  options.app_identifier = app_identifier;
  options.product_name = "Cinderhold";
  options.arguments = arguments;
  options.content = [](std::string_view) { return std::optional<shell::ContentResponse>(); };
  options.on_setup = [address = *game_address, unguarded](shell::App& app) {
    screens::GamePageHooks hooks;
    hooks.on_page_load = [](shell::App& app, const std::string& loaded, shell::PageLoad stage) {
      emit((stage == shell::PageLoad::Started ? "load-started " : "load-finished ") + loaded);
      // A script the launcher runs counts as the player's gesture: the page may ask for
      // fullscreen from it (window.fromLauncher).
      if (stage == shell::PageLoad::Finished) {
        if (auto game = app.window(screens::kGameLabel)) {
          (void)game->run_script("if (window.fromLauncher) window.fromLauncher();");
        }
      }
    };
    hooks.on_load_failed = [](shell::App&, const shell::LoadFailure& failure) {
      emit("load-failed " + failure.address + ": " + failure.reason);
    };
    hooks.on_process_ended = [](shell::App&, const std::string& reason) {
      emit("process-ended " + reason);
      return true;
    };
    base::Status created = base::Status::ok();
    if (unguarded) {
      shell::WindowSettings settings = screens::launcher_window_settings(screens::kGameLabel);
      settings.start_address = address.href();
      settings.on_page_load = std::move(hooks.on_page_load);
      created = app.create_window(std::move(settings));
    } else {
      created = screens::create_game_window(app, address, std::move(hooks));
    }
    if (created) screens::reveal_game_window(app);
    return created;
  };
  base::Status status = shell::run(std::move(options), {});
  base::report(status.message());
  return 1;
}
