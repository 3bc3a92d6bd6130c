#include <string>
#include <utility>

#include "base/diagnostics.h"
#include "navigation/navigation.h"

namespace cinderhold::navigation {

void open_external(const shell::App& app, std::string_view address) {
  // 1. The serialised text, so that the system opens exactly the address that was judged; text
  // that is no address never reaches the system's handler (it could name a local file).
  auto url = url::parse(address);
  if (!url) {
    base::report(base::format_message("could not open {}: {}", {address, "not a valid address"}));
    return;
  }
  const std::string text = url->href();
  // 2-3. A failure is reported and otherwise ignored.
  auto status = app.open_link(text);
  if (!status)
    base::report(base::format_message("could not open {}: {}", {text, status.message()}));
}

shell::NavigationHook make_navigation_hook(shell::App app, url::Url game_address) {
  return
      [app = std::move(app), game_address = std::move(game_address)](const std::string& address) {
        switch (classify_url(address, game_address)) {
          case Decision::Allow:
            return true;
          case Decision::OpenExternal:
            open_external(app, address);
            return false;
          case Decision::Block:
            return false;
        }
        return false;
      };
}

shell::NewWindowHook make_new_window_hook(shell::App app, url::Url game_address) {
  // The shell refuses the new window whatever happens here; the hook only decides whether the
  // system opens the address instead.
  return
      [app = std::move(app), game_address = std::move(game_address)](const std::string& address) {
        if (classify_url(address, game_address) != Decision::Block) open_external(app, address);
      };
}

shell::DownloadHook make_download_hook(shell::App app, url::Url game_address) {
  return
      [app = std::move(app), game_address = std::move(game_address)](const std::string& address) {
        if (classify_url(address, game_address) == Decision::Block) return;
        auto url = url::parse(address);
        if (!url || (url->scheme() != "https" && url->scheme() != "http")) {
          base::report("a download that is no web address went nowhere");
          return;
        }
        open_external(app, address);
      };
}

shell::FrameNavigationFilter make_frame_navigation_filter(url::Url game_address) {
  return [game_address = std::move(game_address)](const std::string& address) {
    return classify_url(address, game_address) != Decision::Block;
  };
}

}  // namespace cinderhold::navigation
