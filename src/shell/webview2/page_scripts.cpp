#include "shell/webview2/page_scripts.h"

#include <nlohmann/json.hpp>

#include "shell/bridge_message.h"

namespace cinderhold::shell::webview2 {
namespace {

// The page's own scripts run after this one: everything it relies on is taken now, so a page that
// later replaces the channel's functions or the built-ins cannot see the key or forge answers of
// other calls. Answers are accepted only for calls still pending.
constexpr std::string_view kPageBridge = R"JS((function () {
  "use strict";
  if (window !== window.top) return;
  const invokeKey = "@KEY@";
  var channel = window.chrome && window.chrome.webview;
  if (!channel || typeof channel.postMessage !== "function") return;
  var post = channel.postMessage.bind(channel);
  var listen = channel.addEventListener.bind(channel);
  var PromiseType = Promise, BufferType = ArrayBuffer, Bytes = Uint8Array;
  var isView = ArrayBuffer.isView, toArray = Array.from;
  var stringify = JSON.stringify, parse = JSON.parse, toText = String;
  var pending = new Map();
  var getCall = Map.prototype.get, setCall = Map.prototype.set, dropCall = Map.prototype.delete;
  var nextId = 1;

  listen("message", function (event) {
    var answer = event.data;
    if (answer === null || typeof answer !== "object" || typeof answer.id !== "number") return;
    var call = getCall.call(pending, answer.id);
    if (!call) return;
    dropCall.call(pending, answer.id);
    if (typeof answer.error === "string") { call.reject(answer.error); return; }
    if (typeof answer.result !== "string") { call.reject("malformed answer"); return; }
    try { call.resolve(parse(answer.result)); } catch (error) { call.reject("malformed answer"); }
  });

  function invoke(command, args) {
    return new PromiseType(function (resolve, reject) {
      var message = { key: invokeKey, id: nextId++, command: toText(command) };
      if (args !== undefined) {
        if (args instanceof BufferType) {
          message.bytes = toArray(new Bytes(args));
        } else if (isView(args)) {
          message.bytes = toArray(new Bytes(args.buffer, args.byteOffset, args.byteLength));
        } else {
          var argsText = stringify(args);
          if (typeof argsText === "string") message.args = argsText;
        }
      }
      var text = stringify(message);
      if (text.length > @LIMIT@) { reject("message too large"); return; }
      setCall.call(pending, message.id, { resolve: resolve, reject: reject });
      post(text);
    });
  }

  Object.defineProperty(window, "cinderhold", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: true
  });
})();
)JS";

std::string replace(std::string text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
  return text;
}

// Page-chosen ids are counters; anything a script number holds exactly is accepted.
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;

}  // namespace

std::string page_bridge_script(std::string_view invoke_key) {
  std::string script = replace(std::string(kPageBridge), "@KEY@", invoke_key);
  return replace(std::move(script), "@LIMIT@", std::to_string(kMaxBridgeMessage));
}

std::optional<std::uint64_t> bridge_call_id(std::string_view message) {
  // Only messages that parse_bridge_call accepted come here: their size and depth are bounded.
  auto value = nlohmann::json::parse(message, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end() || !id->is_number_unsigned()) return std::nullopt;
  const auto number = id->get<std::uint64_t>();
  if (number > kMaxCallId) return std::nullopt;
  return number;
}

std::string bridge_result_message(std::uint64_t id, std::string_view result_json) {
  nlohmann::json answer = {{"id", id}, {"result", std::string(result_json)}};
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_error_message(std::uint64_t id, std::string_view error) {
  nlohmann::json answer = {{"id", id}, {"error", std::string(error)}};
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace cinderhold::shell::webview2
