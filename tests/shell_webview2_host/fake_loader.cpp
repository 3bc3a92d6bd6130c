// A loader library for the tests, built twice as WebView2Loader.dll: with the engine's entry,
// answering that no runtime is installed, and (CINDERHOLD_WITHOUT_ENTRY) without it.
#include <windows.h>

#ifndef CINDERHOLD_WITHOUT_ENTRY
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, void*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
#else
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR*) {
  return E_NOTIMPL;
}
#endif
