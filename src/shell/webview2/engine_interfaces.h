// The web engine's interfaces, from Microsoft's WebView2 SDK (WebView2.h), and what com.h needs to
// know of each one the launcher or its stand-in engine uses: its identifier and the interface it
// extends.
//
// Conventions of the engine that the callers rely on:
// - Strings returned through an out-parameter (LPWSTR*) are allocated with CoTaskMemAlloc and
//   belong to the caller, who frees them with CoTaskMemFree.
// - Interfaces returned through an out-parameter carry a reference that the caller releases.
// - Completion handlers and events run on the thread that created the environment (the UI
//   thread), from its message loop.
#pragma once

#include <windows.h>
// After windows.h:
#include <WebView2.h>

#include "shell/webview2/com.h"

namespace cinderhold::shell::webview2 {

CINDERHOLD_COM_INTERFACE(ICoreWebView2, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_2, ICoreWebView2);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_3, ICoreWebView2_2);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_4, ICoreWebView2_3);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_5, ICoreWebView2_4);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_6, ICoreWebView2_5);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_7, ICoreWebView2_6);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_8, ICoreWebView2_7);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_9, ICoreWebView2_8);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_10, ICoreWebView2_9);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_11, ICoreWebView2_10);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_12, ICoreWebView2_11);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_13, ICoreWebView2_12);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_14, ICoreWebView2_13);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_15, ICoreWebView2_14);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_16, ICoreWebView2_15);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_17, ICoreWebView2_16);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_18, ICoreWebView2_17);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_19, ICoreWebView2_18);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_20, ICoreWebView2_19);
CINDERHOLD_COM_INTERFACE(ICoreWebView2_21, ICoreWebView2_20);
// AddWebResourceRequestedFilterWithRequestSourceKinds.
CINDERHOLD_COM_INTERFACE(ICoreWebView2_22, ICoreWebView2_21);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Controller, IUnknown);
// DefaultBackgroundColor.
CINDERHOLD_COM_INTERFACE(ICoreWebView2Controller2, ICoreWebView2Controller);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment2, ICoreWebView2Environment);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment3, ICoreWebView2Environment2);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment4, ICoreWebView2Environment3);
// BrowserProcessExited.
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment5, ICoreWebView2Environment4);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment6, ICoreWebView2Environment5);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment7, ICoreWebView2Environment6);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment8, ICoreWebView2Environment7);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment9, ICoreWebView2Environment8);
// CreateCoreWebView2ControllerOptions, CreateCoreWebView2ControllerWithOptions.
CINDERHOLD_COM_INTERFACE(ICoreWebView2Environment10, ICoreWebView2Environment9);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ControllerOptions, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ControllerOptions2, ICoreWebView2ControllerOptions);
// DefaultBackgroundColor, before the controller is made.
CINDERHOLD_COM_INTERFACE(ICoreWebView2ControllerOptions3, ICoreWebView2ControllerOptions2);
CINDERHOLD_COM_INTERFACE(ICoreWebView2BrowserProcessExitedEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2BrowserProcessExitedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2EnvironmentOptions, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Settings, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Settings2, ICoreWebView2Settings);
// AreBrowserAcceleratorKeysEnabled.
CINDERHOLD_COM_INTERFACE(ICoreWebView2Settings3, ICoreWebView2Settings2);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Settings4, ICoreWebView2Settings3);
// IsPinchZoomEnabled.
CINDERHOLD_COM_INTERFACE(ICoreWebView2Settings5, ICoreWebView2Settings4);
// IsSwipeNavigationEnabled.
CINDERHOLD_COM_INTERFACE(ICoreWebView2Settings6, ICoreWebView2Settings5);
CINDERHOLD_COM_INTERFACE(ICoreWebView2Deferral, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2HttpHeadersCollectionIterator, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2HttpRequestHeaders, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2HttpResponseHeaders, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2NavigationStartingEventArgs2,
                         ICoreWebView2NavigationStartingEventArgs);
// NavigationKind.
CINDERHOLD_COM_INTERFACE(ICoreWebView2NavigationStartingEventArgs3,
                         ICoreWebView2NavigationStartingEventArgs2);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ContentLoadingEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2NavigationCompletedEventArgs, IUnknown);
// HttpStatusCode.
CINDERHOLD_COM_INTERFACE(ICoreWebView2NavigationCompletedEventArgs2,
                         ICoreWebView2NavigationCompletedEventArgs);
CINDERHOLD_COM_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2DownloadOperation, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2DownloadStartingEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2PermissionRequestedEventArgs, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2PermissionRequestedEventArgs2,
                         ICoreWebView2PermissionRequestedEventArgs);
// SavesInProfile.
CINDERHOLD_COM_INTERFACE(ICoreWebView2PermissionRequestedEventArgs3,
                         ICoreWebView2PermissionRequestedEventArgs2);
CINDERHOLD_COM_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2NavigationStartingEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ContentLoadingEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ProcessFailedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2DownloadStartingEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2PermissionRequestedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ContainsFullScreenElementChangedEventHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler, IUnknown);
CINDERHOLD_COM_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                         IUnknown);

// The loader's entry points, exported by WebView2Loader.dll under these names. Null folders mean
// the installed runtime and the default data folder. Without a runtime both answer
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) at once and call no handler; otherwise the creation's
// handler runs later, on this thread's message loop.
using CreateEnvironmentWithOptionsFn = decltype(&::CreateCoreWebView2EnvironmentWithOptions);
using AvailableBrowserVersionFn = decltype(&::GetAvailableCoreWebView2BrowserVersionString);
using CompareBrowserVersionsFn = decltype(&::CompareBrowserVersions);
inline constexpr char kCreateEnvironmentWithOptionsName[] =
    "CreateCoreWebView2EnvironmentWithOptions";
inline constexpr char kAvailableBrowserVersionName[] =
    "GetAvailableCoreWebView2BrowserVersionString";
inline constexpr char kCompareBrowserVersionsName[] = "CompareBrowserVersions";

}  // namespace cinderhold::shell::webview2
