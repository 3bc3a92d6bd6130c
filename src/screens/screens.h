// The launcher's two windows, "splash" (the local pages) and "game" (the remote game page), and
// the five operations that move between them. Windows are found by label each time; nothing here
// holds a window. Every operation may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"
#include "url/url.h"

namespace cinderhold::screens {

inline constexpr std::string_view kSplashLabel = "splash";
inline constexpr std::string_view kGameLabel = "game";

// Opens "splash" on the local page "index.html": maximised, visible, focused. When the user closes
// it while "game" still exists hidden, "game" is closed too, so the launcher ends.
base::Status open_splash_window(const shell::App& app);
// What the launch gate hears of the game page.
struct GamePageHooks {
  shell::PageLoadHook on_page_load;
  shell::LoadFailedHook on_load_failed;
  shell::ProcessEndedHook on_process_ended;
};

// Creates "game" hidden on the resolved game address, with the navigation and new-window hooks of
// the navigation policy and the given page hooks. Waits until the window exists or failed.
base::Status create_game_window(const shell::App& app, const url::Url& game_address,
                                GamePageHooks hooks);
// Closes "game" if it exists.
void close_game_window(const shell::App& app);
// The game cannot go on: shows `target` (a local page) in "splash", opening it again if it has
// closed, and closes "game".
void replace_game_window(const shell::App& app, std::string_view target);
// Maximises, shows and focuses "game", then asks "splash" to close. Without "game" it does nothing.
void reveal_game_window(const shell::App& app);
// Replaces the page of "splash" with `target` (relative to the local pages) and focuses it.
void navigate_splash(const shell::App& app, std::string_view target);
// Un-minimises, shows and focuses the visible "game" window, else "splash", else nothing.
void bring_to_front(const shell::App& app);

// The settings both windows share: title, sizes, maximised, black, the engine arguments.
shell::WindowSettings launcher_window_settings(std::string_view label);

// `text` as a double-quoted script string literal that reads back as the same text.
std::string script_string_literal(std::string_view text);

}  // namespace cinderhold::screens
