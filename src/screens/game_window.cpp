/*
 * Builds the game window by taking the shared launcher settings, pointing them at the remote
 * address and attaching the policy hooks and the caller's page hooks before creation.
 */
#include "navigation/navigation.h"
#include "screens/screens.h"

namespace cinderhold::screens {

base::Status create_game_window(const shell::App& app, const url::Url& game_address,
                                GamePageHooks hooks) {
  shell::WindowSettings settings = launcher_window_settings(kGameLabel);
  settings.start_address = game_address.href();
  settings.local_start = false;
  // reveal_game_window() shows it later; if the splash window closes first,
  // close_hidden_game_window() closes this one, provided it still reports itself as hidden.
  settings.visible = false;
  // Hidden while the game page loads: the splash window keeps the focus.
  settings.focused = false;
  settings.on_navigation = navigation::make_navigation_hook(app, game_address);
  settings.on_new_window = navigation::make_new_window_hook(app, game_address);
  settings.on_download = navigation::make_download_hook(app, game_address);
  settings.may_navigate_frame = navigation::make_frame_navigation_filter(game_address);
  settings.on_page_load = std::move(hooks.on_page_load);
  settings.on_load_failed = std::move(hooks.on_load_failed);
  settings.on_process_ended = std::move(hooks.on_process_ended);
  return app.create_window(std::move(settings));
}

}  // namespace cinderhold::screens
