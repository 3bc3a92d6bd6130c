// A loader library for the tests, built twice as WebView2Loader.dll: with the engine's entries,
// answering that no runtime is installed, and (CINDERHOLD_WITHOUT_ENTRY) without the one that
// makes the environment.
#include <windows.h>

#ifndef CINDERHOLD_WITHOUT_ENTRY
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, void*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CompareBrowserVersions(PCWSTR, PCWSTR, int*) {
  return E_NOTIMPL;
}
#endif
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (version != nullptr) *version = nullptr;
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
