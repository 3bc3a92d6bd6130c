// The embedded pages, served to a launcher window's view on the internal origin.
#include <shlwapi.h>

#include <optional>
#include <string>

#include "shell/webview2/engine_text.h"
#include "shell/webview2/internal_origin.h"
#include "shell/webview2/launcher_window.h"
#include "shell/webview2/shell.h"

namespace cinderhold::shell::webview2 {

// Every request for the internal origin, from any document of the view. The plain filter of
// older runtimes hears only the page and its same-origin frames; it is what those have.
HRESULT ContentEvents::add_filter(LauncherWindow& window) {
  const std::wstring filter = wide(kInternalOrigin) + L"/*";
  HRESULT filtered = E_NOINTERFACE;
  if (auto sourced = window.view.query<ICoreWebView2_22>()) {
    filtered = sourced->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
  } else {
    filtered = window.view->AddWebResourceRequestedFilter(filter.c_str(),
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  return filtered;
}

// The embedded pages, answered for every request of the internal origin; nothing else is
// touched. The answer is made by the environment the window's view was made in, which lives as
// long as the view, also while the shell makes a new one for other views.
HRESULT ContentEvents::web_resource_requested(WebView2Shell& shell, LauncherWindow& window,
                                              ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  EngineString uri;
  request->get_Uri(uri.put());
  const std::optional<std::string> path = internal_path(uri.utf8());
  ICoreWebView2Environment* environment = window.environment.get();
  if (!path || environment == nullptr) return S_OK;
  std::optional<ContentResponse> content;
  if (shell.options_.content) content = shell.options_.content(*path);

  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!content) {
    environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  } else {
    ComPtr<IStream> body = ComPtr<IStream>::attach(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(content->body.data()),
                          static_cast<UINT>(content->body.size())));
    if (!body) return E_OUTOFMEMORY;
    const std::wstring headers = wide(response_headers(*content));
    environment->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.put());
  }
  if (response) args->put_Response(response.get());
  return S_OK;
}

}  // namespace cinderhold::shell::webview2
