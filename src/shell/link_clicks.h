// The script that every launcher page receives in its top frame, whatever the engine: a click on a
// link that would open a new window (target "_blank", or with Ctrl or Shift) goes to the "open_url"
// command instead, which the launcher refuses; the engine never opens the window.
#pragma once

#include <string_view>

namespace cinderhold::shell {

// Acts only in the top frame (it checks `window === window.top` itself, for engines that also
// run it in frames) and needs the page bridge installed before it.
std::string_view link_click_script();

}  // namespace cinderhold::shell
