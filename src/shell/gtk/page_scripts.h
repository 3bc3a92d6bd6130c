// The scripts that every launcher page receives: the page-facing bridge object, the relay that
// carries its calls to the launcher from an isolated script world, and the navigation guard.
#pragma once

#include <string>
#include <string_view>

namespace cinderhold::shell::gtk {

// Name of the message handler and of the isolated world that alone can reach it.
inline constexpr const char* kBridgeHandler = "cinderhold";
inline constexpr const char* kBridgeWorld = "cinderhold-bridge";
// The message handler, in the same world, that receives the addresses the guard below refused.
inline constexpr const char* kNavigationHandler = "cinderhold-navigation";

// The global `cinderhold` object with invoke(command, args), carrying `invoke_key`. Main world.
std::string page_bridge_script(std::string_view invoke_key);
// Forwards the bridge's request events to the message handler and sends answers back as events.
// Isolated world.
std::string_view bridge_relay_script();
// Cancels the top document's navigations away from its origin before any request is made and
// posts their addresses to the navigation handler. Isolated world, top frame.
std::string_view navigation_guard_script();

}  // namespace cinderhold::shell::gtk
