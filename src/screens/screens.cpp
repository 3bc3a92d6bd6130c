/*
 * Opens, swaps and closes the splash and game windows, looking each one up by label at the moment
 * it is needed and treating a missing window as nothing to do. Both start from the same base
 * settings. The splash window also carries a close handler that takes a still hidden game window
 * down with it, so the order in which windows are shown and closed matters here.
 */
#include "screens/screens.h"

#include <optional>

#include "base/diagnostics.h"
#include "config/config.h"

namespace cinderhold::screens {
namespace {

// The user closed the splash window while the game window still exists hidden: nothing would
// ever show it, and it would keep the process running with no visible window. Close it too.
void close_hidden_game_window(shell::App& app) {
  std::optional<shell::Window> game = app.window(kGameLabel);
  if (!game) return;
  // Visibility may be unknown (an empty optional); only a definite "not visible" closes the game
  // window.
  if (game->is_visible() == std::optional<bool>(false)) game->close();
}

}  // namespace

shell::WindowSettings launcher_window_settings(std::string_view label) {
  shell::WindowSettings settings;
  settings.label = std::string(label);
  settings.title = std::string(config::kProductName);
  settings.width = 1280;
  settings.height = 800;
  settings.min_width = 960;
  settings.min_height = 600;
  settings.maximized = true;
  settings.background = shell::Rgba{0, 0, 0, 255};
  settings.engine_arguments = config::kBrowserArguments;
  return settings;
}

namespace {

shell::WindowSettings splash_window_settings(std::string_view start_page) {
  shell::WindowSettings settings = launcher_window_settings(kSplashLabel);
  settings.start_address = std::string(start_page);
  settings.local_start = true;
  settings.visible = true;
  settings.focused = true;
  settings.on_closed = close_hidden_game_window;
  return settings;
}

}  // namespace

base::Status open_splash_window(const shell::App& app) {
  return app.create_window(splash_window_settings("index.html"));
}

void close_game_window(const shell::App& app) {
  if (std::optional<shell::Window> game = app.window(kGameLabel)) game->close();
}

// An open splash window is navigated in place; otherwise a new one starts directly on the target.
// A failure to open it is reported, and the game window is closed regardless.
void replace_game_window(const shell::App& app, std::string_view target) {
  if (app.window(kSplashLabel)) {
    navigate_splash(app, target);
  } else if (base::Status opened = app.create_window(splash_window_settings(target)); !opened) {
    base::report(base::format_message("status window failed: {}", {opened.message()}));
  }
  close_game_window(app);
}

void reveal_game_window(const shell::App& app) {
  std::optional<shell::Window> game = app.window(kGameLabel);
  if (!game) return;
  (void)game->maximize();
  (void)game->show();
  (void)game->focus();
  // Must come after show(): closing the splash window runs close_hidden_game_window(), which would
  // close a game window that is still hidden.
  if (std::optional<shell::Window> splash = app.window(kSplashLabel)) splash->close();
}

// location.replace() puts the target in place of the current history entry, so going back does not
// return to the replaced page.
void navigate_splash(const shell::App& app, std::string_view target) {
  std::optional<shell::Window> splash = app.window(kSplashLabel);
  if (!splash) return;
  (void)splash->run_script(
      base::format_message("location.replace({})", {script_string_literal(target)}));
  (void)splash->focus();
}

void bring_to_front(const shell::App& app) {
  std::optional<shell::Window> target = app.window(kGameLabel);
  // A game window that is hidden or of unknown visibility is passed over, so a page still loading
  // is not shown early.
  if (target && target->is_visible() != std::optional<bool>(true)) target.reset();
  if (!target) target = app.window(kSplashLabel);
  if (!target) return;
  (void)target->unminimize();
  (void)target->show();
  (void)target->focus();
}

}  // namespace cinderhold::screens
