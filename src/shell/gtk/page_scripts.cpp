#include "shell/gtk/page_scripts.h"

#include "shell/bridge_message.h"
#include "shell/page_bridge.h"

namespace cinderhold::shell::gtk {
namespace {

// Requests travel as "cinderhold:invoke" events and answers as "cinderhold:answer" events on the
// top document, each carrying one JSON string: scripts of different worlds share the DOM but no
// objects, and only strings are accepted from the other side. The relay drops a request that is
// too large, unanswered.
constexpr std::string_view kChannel = R"JS(
  var target = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var CustomEventType = CustomEvent;
  function send(text) {
    dispatch.call(target, new CustomEventType("cinderhold:invoke", { detail: text }));
  }
  function listenForAnswers(receive) {
    listen.call(target, "cinderhold:answer", function (event) {
      var detail = event.detail;
      if (typeof detail !== "string") return;
      var answer;
      try { answer = parse(detail); } catch (error) { return; }
      receive(answer);
    });
  }
)JS";

constexpr std::string_view kRelay = R"JS((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.cinderhold;
  var limit = @LIMIT@;
  function answer(reply) {
    document.dispatchEvent(new CustomEvent("cinderhold:answer", { detail: JSON.stringify(reply) }));
  }
  document.addEventListener("cinderhold:invoke", function (event) {
    var detail = event.detail;
    if (typeof detail !== "string" || detail.length > limit) return;
    var id;
    try { id = JSON.parse(detail).id; } catch (error) { return; }
    if (typeof id !== "number") return;
    handler.postMessage(detail).then(function (result) {
      // Every answer is JSON text; anything else is the engine giving up an unanswered call.
      if (typeof result !== "string") return;
      answer({ id: id, result: result });
    }, function (error) {
      var text = error !== null && typeof error === "object" && "message" in error ? error.message : error;
      answer({ id: id, error: String(text) });
    });
  });
})();
)JS";

// Top frame, isolated world, in windows with a navigation hook. The engine's navigation decision
// does not say which frame navigates, so the top document's navigations (links, location changes,
// forms of any method, meta refresh, also those started by frames of its own origin) are caught
// here, where they start: one that would leave the document's origin is cancelled before its
// request is built, and only its address goes to the launcher, which decides what becomes of it.
// A frame's own navigations go through its own navigation object and are not seen here, nor is a
// frame of another origin that sends the top document away. Listeners of the page come later than
// this one, so they cannot stop it.
constexpr std::string_view kNavigationGuard = R"JS((function () {
  "use strict";
  var handler = window.webkit.messageHandlers["@HANDLER@"];
  var navigation = window.navigation;
  if (!navigation || !handler) return;
  var inWindow = { "about:": true, "data:": true, "blob:": true };
  navigation.addEventListener("navigate", function (event) {
    if (!event.isTrusted || !event.cancelable || event.destination.sameDocument) return;
    var address = event.destination.url, target = null;
    try { target = new URL(address); } catch (error) {}
    if (target !== null) {
      if (inWindow[target.protocol] === true) return;
      if (target.origin !== "null" && target.origin === location.origin) return;
    }
    event.preventDefault();
    if (target !== null) handler.postMessage(address);
  });
})();
)JS";

std::string replace(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out(text);
  out.replace(out.find(placeholder), placeholder.size(), value);
  return out;
}

}  // namespace

std::string page_bridge_script(std::string_view invoke_key) {
  return shell::page_bridge_script(invoke_key, kChannel);
}

std::string_view bridge_relay_script() {
  static const std::string relay = replace(kRelay, "@LIMIT@", std::to_string(kMaxBridgeMessage));
  return relay;
}

std::string_view navigation_guard_script() {
  static const std::string guard = replace(kNavigationGuard, "@HANDLER@", kNavigationHandler);
  return guard;
}

}  // namespace cinderhold::shell::gtk
