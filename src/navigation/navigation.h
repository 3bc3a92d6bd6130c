// The navigation policy of the game window: where each address the game page tries to load or
// open may go.
#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/window_settings.h"
#include "url/url.h"

namespace cinderhold::navigation {

enum class Decision { Allow, OpenExternal, Block };

// Pure: the decision for `address` in a game window created on `game_address`.
Decision classify_url(std::string_view address, const url::Url& game_address);
// "Allow", "OpenExternal" or "Block".
std::string_view decision_name(Decision decision);

// Hands the address to the system's default handler; a failure is one line on standard error.
void open_external(const shell::App& app, std::string_view address);

// The game window's hooks, each holding its own handle clone and copy of the game address.
shell::NavigationHook make_navigation_hook(shell::App app, url::Url game_address);
shell::NewWindowHook make_new_window_hook(shell::App app, url::Url game_address);
// The launcher downloads nothing: a download of the game page goes to the system's handler as a
// link that leaves the game does, whatever its origin, unless the policy blocks its address
// (payment pages, credentials). Only web addresses go: an inline or blob download is the page's own
// data, which no other program can open.
shell::DownloadHook make_download_hook(shell::App app, url::Url game_address);
// Refuses, before anything is requested, the navigations of any frame (iframes included) whose
// address is blocked: payment pages and addresses with credentials load nowhere.
shell::FrameNavigationFilter make_frame_navigation_filter(url::Url game_address);

}  // namespace cinderhold::navigation
