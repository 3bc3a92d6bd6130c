/*
 * Builds the bridge script by filling the key and the engine's channel statements into one
 * template. In the page, invoke gives each call a number and stores its resolve and reject
 * functions under it before sending, so even an answer that arrives during the send finds them.
 * The listener removes the entry before it settles the promise, which makes a second answer with
 * the same number find nothing. A call that the channel refuses is removed and rejected at once.
 */
#include "shell/page_bridge.h"

namespace cinderhold::shell {
namespace {

// The page's own scripts run after this one: everything it relies on is taken now, so a page that
// later replaces the channel's functions or the built-ins cannot see the key or forge answers of
// other calls. Answers are accepted only for calls still pending.
constexpr std::string_view kPageBridge = R"JS((function () {
  "use strict";
  if (window !== window.top) return;
  const invokeKey = "@KEY@";
  var PromiseType = Promise, BufferType = ArrayBuffer, Bytes = Uint8Array;
  var isView = ArrayBuffer.isView, toArray = Array.from;
  var stringify = JSON.stringify, parse = JSON.parse, toText = String;
  var pending = new Map();
  var getCall = Map.prototype.get, setCall = Map.prototype.set, dropCall = Map.prototype.delete;
  var nextId = 1;
@CHANNEL@
  listenForAnswers(function (answer) {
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
      setCall.call(pending, message.id, { resolve: resolve, reject: reject });
      var refused = send(stringify(message));
      if (refused === undefined) return;
      dropCall.call(pending, message.id);
      reject(refused);
    });
  }

  Object.defineProperty(window, "cinderhold", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: true
  });
})();
)JS";

// Replaces the first occurrence only. The placeholder must be present: otherwise find gives npos
// and std::string::replace throws out_of_range. The value goes in as it is, without escaping, so a
// key must be valid inside a double-quoted script literal.
std::string replace(std::string text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
  return text;
}

}  // namespace

std::string page_bridge_script(std::string_view invoke_key, std::string_view channel) {
  // The key goes in first, while the text is still the bare template, so the search for its
  // placeholder never looks into the channel's statements.
  return replace(replace(std::string(kPageBridge), "@KEY@", invoke_key), "@CHANNEL@", channel);
}

}  // namespace cinderhold::shell
