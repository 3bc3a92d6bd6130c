#include "shell/webview2/page_scripts.h"

#include <nlohmann/json.hpp>

#include "shell/bridge_message.h"
#include "shell/page_bridge.h"

namespace cinderhold::shell::webview2 {
namespace {

// The engine's web-message channel: requests are posted as strings, answers arrive as objects.
// A request too large for the launcher to read is refused in the page.
constexpr std::string_view kChannel = R"JS(
  var channel = window.chrome && window.chrome.webview;
  if (!channel || typeof channel.postMessage !== "function") return;
  var post = channel.postMessage.bind(channel);
  var listen = channel.addEventListener.bind(channel);
  function send(text) {
    if (text.length > @LIMIT@) return "message too large";
    post(text);
  }
  function listenForAnswers(receive) {
    listen("message", function (event) { receive(event.data); });
  }
)JS";

std::string replace(std::string text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
  return text;
}

// Page-chosen ids are counters; anything a script number holds exactly is accepted.
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;

}  // namespace

std::string page_bridge_script(std::string_view invoke_key) {
  return shell::page_bridge_script(
      invoke_key, replace(std::string(kChannel), "@LIMIT@", std::to_string(kMaxBridgeMessage)));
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
