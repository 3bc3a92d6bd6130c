// The engine's environment: its options, its making and retries, and its loss.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "shell/webview2/engine_recovery.h"
#include "shell/webview2/engine_text.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

namespace {

// The oldest engine release that has every interface the launcher uses.
constexpr wchar_t kTargetEngineVersion[] = L"89.0.774.44";

HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*value == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*value, text.c_str(), bytes);
  return S_OK;
}

HRESULT copy_in(LPCWSTR value, std::wstring& text) {
  text = value != nullptr ? value : L"";
  return S_OK;
}

// The options the engine reads while it makes the environment.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return copy_in(value, arguments_);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return copy_in(value, language_);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return copy_in(value, version_);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring version_ = kTargetEngineVersion;
};

}  // namespace

void WebView2Shell::with_environment(std::string_view arguments,
                                     std::function<void(HRESULT)> then) {
  if (environment_) {
    if (arguments != environment_arguments_) {
      base::report(
          "a window asked for other engine arguments than the first; it shares the first's");
    }
    then(S_OK);
    return;
  }
  waiting_for_environment_.push_back(std::move(then));
  if (environment_requested_) return;
  environment_requested_ = true;
  ++environment_generation_;
  environment_arguments_ = std::string(arguments);
  environment_attempts_ = 0;
  request_environment();
}

void WebView2Shell::request_environment() {
  const int attempt = ++environment_attempts_;
  const std::uint64_t generation = environment_generation_;
  ComPtr<ICoreWebView2EnvironmentOptions> options =
      make_com<EnvironmentOptions, ICoreWebView2EnvironmentOptions>(wide(environment_arguments_));
  std::weak_ptr<WebView2Shell> weak = weak_from_this();
  auto made = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak, generation, attempt](HRESULT result,
                                  ICoreWebView2Environment* environment) -> HRESULT {
        if (auto shell = weak.lock())
          shell->environment_ready(generation, attempt, result, environment);
        return S_OK;
      });
  const HRESULT started = engine_.create_environment(
      nullptr, engine_.user_data_folder.empty() ? nullptr : engine_.user_data_folder.c_str(),
      options.get(), made.get());
  if (FAILED(started)) environment_ready(generation, attempt, started, nullptr);
}

void WebView2Shell::environment_ready(std::uint64_t generation, int attempt, HRESULT result,
                                      ICoreWebView2Environment* environment) {
  // Only the answer to the attempt in progress counts (a failing creation may answer twice).
  if (!environment_requested_ || environment_ || generation != environment_generation_ ||
      attempt != environment_attempts_) {
    return;
  }
  std::vector<std::function<void(HRESULT)>> waiting;
  if (SUCCEEDED(result) && environment != nullptr) {
    environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
    environment_ever_made_ = true;
    waiting = std::move(waiting_for_environment_);
    waiting_for_environment_.clear();
    for (auto& then : waiting) then(S_OK);
    return;
  }
  if (SUCCEEDED(result)) result = E_POINTER;
  if (after_environment_failure(result, attempt) == CreationStep::Retry) {
    // Passing failures (the data folder still held by a copy that has just ended, say) are tried
    // again a little later; answers are never awaited inside the engine's handler.
    base::report(base::format_message("the web engine could not start: {}: trying again",
                                      {result_text(result)}));
    ui_->post_after(creation_retry_delay(attempt + 1), [weak = weak_from_this(), generation] {
      auto shell = weak.lock();
      if (!shell || !shell->environment_requested_ || shell->environment_ ||
          generation != shell->environment_generation_) {
        return;
      }
      shell->request_environment();
    });
    return;
  }
  waiting = std::move(waiting_for_environment_);
  waiting_for_environment_.clear();
  // A later window asks again.
  environment_requested_ = false;
  // This may run inside the engine's completion handler, where no message box or other nested
  // loop may run: the failure is handled once the handler has returned, the hook first (it may
  // end the launcher with the runtime's box), then the waiting windows.
  ui_->post([failed = engine_.on_environment_failed, result, ever = environment_ever_made_,
             waiting = std::move(waiting)] {
    if (failed) failed(result, ever);
    for (const auto& then : waiting) then(result);
  });
}

void WebView2Shell::environment_lost(std::uint64_t generation) {
  // A newer environment is made, or asked for, already.
  if (generation != environment_generation_) return;
  // Views that still hold the old one keep it alive until they are closed.
  environment_.reset();
  environment_requested_ = false;
}

}  // namespace cinderhold::shell::webview2
