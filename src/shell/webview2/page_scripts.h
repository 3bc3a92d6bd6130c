// The scripts that every page of a launcher window receives on WebView2, and the messages of the
// script bridge's channel, the engine's web-message channel. The engine runs scripts added on
// document creation in every frame, so each script acts only in the top frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cinderhold::shell::webview2 {

// The global `cinderhold` object with invoke(command, args). Each call posts one string, the JSON
// of {key, id, command, args | bytes}; its answer comes back as a posted object {id, result}
// (result: JSON text) or {id, error} (a message). The key appears in the script as the literal
// `const invokeKey = "<key>";`.
std::string page_bridge_script(std::string_view invoke_key);

// The call's answer address: its "id", a whole number the page chose. Absent when the message has
// none; such a call cannot be answered and is dropped.
std::optional<std::uint64_t> bridge_call_id(std::string_view message);
// The posted answers, as JSON text.
std::string bridge_result_message(std::uint64_t id, std::string_view result_json);
std::string bridge_error_message(std::uint64_t id, std::string_view error);

}  // namespace cinderhold::shell::webview2
