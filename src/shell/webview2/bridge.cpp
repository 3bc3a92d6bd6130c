// The script bridge of a launcher window's view: the page's calls in, their answers out.
#include <memory>
#include <string>
#include <utility>

#include "shell/bridge_message.h"
#include "shell/once_reply.h"
#include "shell/webview2/engine_text.h"
#include "shell/webview2/internal_origin.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/page_scripts.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

// Answers one bridge call by posting to the calling view, on the loop thread, and only while the
// view still shows a document of the calling page's origin.
class BridgeReply final : public OnceReply {
 public:
  BridgeReply(std::weak_ptr<WebView2Shell> shell, std::uint64_t window, std::uint64_t call,
              std::string source)
      : shell_(std::move(shell)), window_(window), call_(call), source_(std::move(source)) {}

  void send_result(const std::string& json) override { post(bridge_result_message(call_, json)); }
  void send_error(const std::string& message) override {
    post(bridge_error_message(call_, message));
  }

 private:
  void post(std::string answer) {
    auto shell = shell_.lock();
    if (!shell) return;
    shell->ui().run(
        [weak = shell_, window = window_, source = source_, answer = std::move(answer)] {
          auto shell = weak.lock();
          if (!shell) return;
          LauncherWindow* view = shell->find(window);
          if (view == nullptr || !view->view) return;
          EngineString current;
          if (FAILED(view->view->get_Source(current.put()))) return;
          if (!same_caller(current.utf8(), source)) return;
          view->view->PostWebMessageAsJson(wide(answer).c_str());
        });
  }

  std::weak_ptr<WebView2Shell> shell_;
  std::uint64_t window_;
  std::uint64_t call_;
  std::string source_;
};

HRESULT BridgeEvents::web_message_received(WebView2Shell& shell, LauncherWindow& window,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) {
  EngineString text;
  if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
  const std::string message = text.utf8();
  auto call = parse_bridge_call(message);
  if (!call || !shell.options_.on_command) return S_OK;
  auto call_id = bridge_call_id(message);
  if (!call_id) return S_OK;
  // The engine names the top-level document that posted the message, also for a frame's.
  EngineString source;
  if (FAILED(args->get_Source(source.put()))) return S_OK;
  const std::string page = source.utf8();

  Invocation invocation;
  invocation.command = std::move(call->command);
  invocation.arguments = std::move(call->arguments);
  invocation.arguments_are_bytes = call->arguments_are_bytes;
  invocation.window_label = window.label;
  invocation.page_url = calling_page_address(page);
  invocation.invoke_key = std::move(call->invoke_key);
  auto reply = std::make_unique<BridgeReply>(shell.weak_from_this(), window.id, *call_id, page);
  shell.options_.on_command(*shell.app_, std::move(invocation), std::move(reply));
  return S_OK;
}

}  // namespace cinderhold::shell::webview2
