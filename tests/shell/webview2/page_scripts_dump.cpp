// Writes the scripts that the WebView2 shell adds to every document, for the page-side test
// (page_bridge_test.js): the bridge with the key given as the first argument, a separator line,
// then the link-click script.
#include <cstdio>
#include <string>

#include "shell/link_clicks.h"
#include "shell/webview2/page_scripts.h"

int main(int argc, char** argv) {
  const std::string key = argc > 1 ? argv[1] : "";
  const std::string bridge = cinderhold::shell::webview2::page_bridge_script(key);
  const std::string_view links = cinderhold::shell::link_click_script();
  std::fwrite(bridge.data(), 1, bridge.size(), stdout);
  std::fputs("\n//----\n", stdout);
  std::fwrite(links.data(), 1, links.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
