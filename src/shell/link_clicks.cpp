/*
 * Holds the page script as one constant string; its listener sits on the window in the bubbling
 * phase, so a page handler that has already cancelled the click keeps its say.
 */
#include "shell/link_clicks.h"

namespace cinderhold::shell {
namespace {

// The event path is searched from the innermost node outwards, so a click on an image inside a
// link finds the link. The click is cancelled even without a bridge, and then has no effect.
constexpr std::string_view kLinkClicks = R"JS((function () {
  "use strict";
  if (window !== window.top) return;
  var opened = { "http:": true, "https:": true, "mailto:": true, "tel:": true };
  var bridge = window.cinderhold;
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath(), anchor = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { anchor = path[i]; break; }
    }
    if (anchor === null || !anchor.hasAttribute("href") || anchor.href === "") return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (opened[anchor.protocol] !== true) return;
    event.preventDefault();
    if (bridge) bridge.invoke("open_url", { url: anchor.href }).catch(function () {});
  });
})();
)JS";

}  // namespace

std::string_view link_click_script() {
  return kLinkClicks;
}

}  // namespace cinderhold::shell
