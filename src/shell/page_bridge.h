// The page's side of the script bridge: the global `cinderhold` object with invoke(command, args),
// the same on every engine but for the channel that carries its messages. Each call sends one
// string, the JSON of {key, id, command, args | bytes}; its answer comes back as an object {id,
// result} (result: JSON text) or {id, error} (a message), and settles the call's promise once.
#pragma once

#include <string>
#include <string_view>

namespace cinderhold::shell {

// Builds the bridge script for `invoke_key`, which appears in it as the literal
// `const invokeKey = "<key>";`. `channel` is the engine's part: script statements, run inside the
// bridge's function before any script of the page, that define
//   send(text): sends one request; answers an error text when it refuses one, nothing otherwise;
//   listenForAnswers(receive): calls receive(answer) with each answer as it arrives (any value);
// or that return from the function when the engine offers no channel. The script acts only in the
// top frame.
std::string page_bridge_script(std::string_view invoke_key, std::string_view channel);

}  // namespace cinderhold::shell
