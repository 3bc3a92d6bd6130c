// The script bridge: a page's call in through its content manager, the answer out through the
// engine's reply.
#include <memory>
#include <string>
#include <utility>

#include "shell/bridge_message.h"
#include "shell/gtk/launcher_window.h"
#include "shell/gtk/shell.h"
#include "shell/once_reply.h"

namespace cinderhold::shell::gtk {
namespace {

// Answers one bridge call through WebKit's reply object; the reply is used on the loop thread only.
class BridgeReply final : public OnceReply {
 public:
  BridgeReply(std::weak_ptr<GtkShell> shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(std::move(shell)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~BridgeReply() override {
    // Unanswered, WebKit answers undefined when the last reference goes; the relay drops that
    // answer, so the page's promise stays pending. The reply is released on the loop thread.
    if (auto shell = shell_.lock(); shell && !shell->on_loop_thread()) {
      auto reply = std::shared_ptr<WebKitScriptMessageReply>(reply_.release(), MessageReplyUnref());
      auto context = std::shared_ptr<JSCContext>(context_.release(), GObjectUnref());
      shell->run_on_loop([reply, context] {});
    }
  }

  void send_result(const std::string& json) override {
    answer([json](WebKitScriptMessageReply* reply, JSCContext* context) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(context, json.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    });
  }

  void send_error(const std::string& message) override {
    answer([message](WebKitScriptMessageReply* reply, JSCContext*) {
      webkit_script_message_reply_return_error_message(reply, message.c_str());
    });
  }

 private:
  template <class Answer>
  void answer(Answer send) {
    auto shell = shell_.lock();
    if (!shell) return;
    auto reply = std::shared_ptr<WebKitScriptMessageReply>(reply_.release(), MessageReplyUnref());
    auto context = std::shared_ptr<JSCContext>(context_.release(), GObjectUnref());
    shell->run_on_loop([reply, context, send] { send(reply.get(), context.get()); });
  }

  std::weak_ptr<GtkShell> shell_;
  MessageReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

gboolean BridgeCallbacks::bridge_message(WebKitUserContentManager*, JSCValue* message,
                                         WebKitScriptMessageReply* reply, gpointer data) {
  auto& window = *static_cast<LauncherWindow*>(data);
  window.shell->handle_bridge_message(window, message, reply);
  return TRUE;
}

void GtkShell::handle_bridge_message(LauncherWindow& window, JSCValue* message,
                                     WebKitScriptMessageReply* reply) {
  auto bridge_reply =
      std::make_unique<BridgeReply>(weak_from_this(), reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) return;
  char* raw_text = jsc_value_to_string(message);
  std::string text = raw_text != nullptr ? raw_text : "";
  g_free(raw_text);
  auto call = parse_bridge_call(text);
  if (!call || !options_.on_command) return;

  Invocation invocation;
  invocation.command = std::move(call->command);
  invocation.arguments = std::move(call->arguments);
  invocation.arguments_are_bytes = call->arguments_are_bytes;
  invocation.window_label = window.label;
  invocation.page_url = text_or_empty(webkit_web_view_get_uri(window.view));
  invocation.invoke_key = std::move(call->invoke_key);
  options_.on_command(*app_, std::move(invocation), std::move(bridge_reply));
}

}  // namespace cinderhold::shell::gtk
