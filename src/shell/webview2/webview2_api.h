// Our own declarations of the part of the WebView2 COM interface that the launcher uses.
//
// The interface identifiers and the order of the members are facts of the engine's binary
// interface: a vtable is positional, so every interface lists its members in slot order from the
// first one after IUnknown (slot 3) to the last one the launcher calls. A member the launcher never
// calls is declared as `unused_N`, N being its slot, so that the members after it keep their
// places; slots after the last member we use are left out. Nothing here may be reordered.
//
// Conventions of the engine that the callers rely on:
// - Strings returned through an out-parameter (LPWSTR*) are allocated with CoTaskMemAlloc and
//   belong to the caller, who frees them with CoTaskMemFree.
// - Interfaces returned through an out-parameter carry a reference that the caller releases.
// - BOOL is the Win32 four-byte BOOL; the enumerations are four-byte integers.
// - Completion handlers and events run on the thread that created the environment (the UI
//   thread), from its message loop.
#pragma once

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

namespace cinderhold::shell::webview2 {

// The add_*/remove_* registration cookie (mingw's <eventtoken.h>): one 64-bit value.
using ::EventRegistrationToken;

// DefaultBackgroundColor: four bytes in the order alpha, red, green, blue, passed by value.
struct COREWEBVIEW2_COLOR {
  // Alpha comes first, so the initialiser {255, 255, 0, 0} is opaque red and {0, 255, 0, 0} is red
  // with zero alpha. A value-initialised colour has zero alpha too, not opaque black. This is not
  // the layout of a GDI COLORREF, so a COLORREF must be taken apart with GetRValue, GetGValue and
  // GetBValue rather than copied over as four bytes.
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// Tells the view how focus reached it when it is passed to MoveFocus. NEXT and PREVIOUS stand for
// tabbing in forwards or backwards, so the page can start at its first or last focusable element;
// PROGRAMMATIC carries no direction.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The fixed underlying type lets a variable hold any int, including one with no enumerator below,
// so a switch over a status from the engine needs a default branch. The numbers are written out
// because they cross a binary interface; inserting a name must never shift the others.
enum COREWEBVIEW2_WEB_ERROR_STATUS : int {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
  COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
  // Also what a navigation reports when it was stopped on purpose, for instance through put_Cancel
  // in NavigationStarting. Code that shows an error page for each unsuccessful navigation should
  // treat this value apart, or its own cancellations will look like network failures.
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
  COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
  COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
};

// Used in two directions: as the filter argument of AddWebResourceRequestedFilter and as the
// answer of get_ResourceContext for a single request.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  // Meaningful as a filter, where it matches requests of every kind instead of one.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  // The numbering jumps from 8 to 16. The values 9 to 15 have no name here but can still be held
  // by the type, so code must not treat the enumerators as a dense range or size a table by their
  // count.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Separates failures by how much of the view survives. A lost browser process takes the whole view
// with it, so the controller has to be created again, while a lost main render process leaves a
// view that can be reloaded.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  // The one value here that does not report an exit: the process still exists but has stopped
  // responding, so it may yet recover, and the event can be raised again while it stays stuck.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// ---- Interface identifiers ----------------------------------------------------------------------

inline constexpr GUID kIID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// Unlike the environment's identifier, this one is matched on the launcher's side: the object
// passed as options compares the identifier it is asked for with this value in its QueryInterface.
// A wrong byte compiles without complaint and shows up only as E_NOINTERFACE at run time.
inline constexpr GUID kIID_ICoreWebView2EnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// For the handler interfaces too, the implementing object's QueryInterface has to recognise this
// identifier and that of IUnknown, and add a reference for each pointer it hands out.
inline constexpr GUID kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// A later revision of an interface has its own identifier and does not replace the earlier one.
// Asking for this one can therefore fail on a runtime that knows just the base controller, and the
// caller needs a path for that.
inline constexpr GUID kIID_ICoreWebView2Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID kIID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID kIID_ICoreWebView2Settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID kIID_ICoreWebView2Deferral = {
    0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
inline constexpr GUID kIID_ICoreWebView2HttpHeadersCollectionIterator = {
    0x0702fc30, 0xf43b, 0x47bb, {0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f}};
inline constexpr GUID kIID_ICoreWebView2HttpRequestHeaders = {
    0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}};
inline constexpr GUID kIID_ICoreWebView2HttpResponseHeaders = {
    0x03c5ff5a, 0x9b45, 0x4a88, {0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c}};
inline constexpr GUID kIID_ICoreWebView2WebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
inline constexpr GUID kIID_ICoreWebView2WebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
inline constexpr GUID kIID_ICoreWebView2NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
// The same identifier serves main-frame and frame navigations, because both registrations take the
// same handler interface.
inline constexpr GUID kIID_ICoreWebView2NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIID_ICoreWebView2NavigationCompletedEventArgs = {
    0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
inline constexpr GUID kIID_ICoreWebView2NavigationCompletedEventHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID kIID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr GUID kIID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr GUID kIID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr GUID kIID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID kIID_ICoreWebView2ProcessFailedEventArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
inline constexpr GUID kIID_ICoreWebView2ProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID kIID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID kIID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// ---- Interfaces ---------------------------------------------------------------------------------
// Each carries its identifier as `kIid` (com.h's QueryInterface helpers use it) and, where it
// extends another of these interfaces, that one as `Parent`.

class ICoreWebView2;
// Pointers to incomplete types are enough for the signatures below. They are needed because the
// types refer to each other in a circle: the environment's creation method takes the controller
// handler, the controller handler takes a controller, and the event handlers take an ICoreWebView2
// that is defined near the end.
class ICoreWebView2Controller;
class ICoreWebView2Environment;
class ICoreWebView2HttpHeadersCollectionIterator;
class ICoreWebView2HttpRequestHeaders;
class ICoreWebView2HttpResponseHeaders;
class ICoreWebView2Deferral;

// First step of the asynchronous start-up: the environment arrives here, its
// CreateCoreWebView2Controller leads to the controller handler, and the controller's
// get_CoreWebView2 gives the view. None of these interfaces declares a virtual destructor, since
// that would take up vtable slots and move the members after it; objects are let go with Release,
// not delete.
class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
 public:
  // A reference to the namespace-scope constant, not a copy, so code templated on an interface
  // type can name T::kIid and pass its address straight to QueryInterface.
  static constexpr const GUID& kIid =
      kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
  // Check `error` before using `created`, which is not usable after a failure. The pointer is lent
  // for the length of the call, as COM in-parameters are, so a handler that keeps it must AddRef
  // it. STDMETHODCALLTYPE has to be repeated on overrides, because on 32-bit x86 it decides who
  // cleans up the stack.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* created) = 0;
};

class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid =
      kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
  // The same lending rule applies: without an AddRef here, the controller can be destroyed once
  // the call returns, and the view goes with it. The owner may also have begun shutting down
  // between the request and this call, so the handler should check that its window still exists.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* created) = 0;
};

// Implemented by the launcher and read by the engine while it creates the environment; every
// string getter hands out a CoTaskMemAlloc'd copy (null when unset).
class ICoreWebView2EnvironmentOptions : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2EnvironmentOptions;
  // Ownership runs opposite to the other getters, since the launcher is the callee here: its
  // implementation allocates and the engine frees. Handing out a pointer to a member string or a
  // literal would make the engine free memory that did not come from the COM allocator.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;  // 3
  // The text is borrowed for the call, so an implementation has to copy it. The setters must be
  // implemented even if nobody calls them, because they are pure virtual and hold the slots
  // between the getters.
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // Slot 9, and its setter slot 10. The out-parameter is a plain value, so unlike the string
  // getters there is nothing to allocate or free.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// Keeps an event open after its handler has returned. The handler takes one from the event
// arguments' GetDeferral, keeps it together with a reference to the arguments, and sets the
// outcome later.
class ICoreWebView2Deferral : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2Deferral;
  // Call once the outcome has been written to the event arguments, on failure paths too; until
  // then the engine keeps the request or the new window waiting. Releasing the arguments first
  // would leave nothing to write the outcome to.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;  // 3
};

// Walks name and value pairs, starting on the first one. For two headers: get_HasCurrentHeader
// gives TRUE, read, MoveNext gives TRUE, read, MoveNext gives FALSE, stop.
class ICoreWebView2HttpHeadersCollectionIterator : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2HttpHeadersCollectionIterator;
  // Returns two separately allocated strings, and both have to be freed on each pass of the loop.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;  // 3
  // Ask this before the first read: an empty collection has no current header even though the
  // iterator itself was obtained successfully.
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) = 0;  // 5
};

// Not interchangeable with the response headers despite the shared method names: GetHeader is slot
// 3 here but slot 5 there, and Contains is slot 5 here but slot 4 there. A cast between the two
// would call the wrong function.
class ICoreWebView2HttpRequestHeaders : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2HttpRequestHeaders;
  // A header that is absent is reported through the HRESULT, so test that before reading `value`,
  // or ask Contains first when absence is normal.
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;  // 5
  // Replaces the value of a header that is already there, whereas AppendHeader on a response adds
  // another entry.
  virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;  // 8
};

class ICoreWebView2HttpResponseHeaders : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2HttpResponseHeaders;
  // Adding instead of replacing lets a name occur more than once, as Set-Cookie needs; GetHeaders
  // is the way to read such repeated entries back.
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;  // 7
};

// The request as seen from a WebResourceRequested handler, reached through the arguments'
// get_Request.
class ICoreWebView2WebResourceRequest : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2WebResourceRequest;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  // A request without a body may have no stream to give, so test the pointer as well as the
  // HRESULT. Reading moves the stream's position, so whoever reads it next has to seek back to the
  // start.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// Made by the environment's CreateWebResourceResponse and handed over with put_Response on the
// event arguments. It cannot be instantiated directly, so a handler that answers requests needs
// access to the environment as well as the view.
class ICoreWebView2WebResourceResponse : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2WebResourceResponse;
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;  // 3
  // The stream is read after the call, possibly once the handler has returned, so its data must
  // live as long as the stream does. It is read from its current position: one that has just been
  // written to has to be rewound, or the body comes out empty.
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

class ICoreWebView2Environment : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2Environment;
  // Success here means just that creation was started. The controller and any later failure arrive
  // in the handler, so `parent` must still be a valid window when that happens.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // `headers`: "Name: value" lines separated by CR LF. The response comes back with a reference.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;  // 4
};

// Obtained from the view's get_Settings. The object is tied to that view, so a put_ call changes
// the view without a further step to apply it. A change takes effect with the next navigation, so
// settings belong before the first Navigate.
class ICoreWebView2Settings : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2Settings;
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;  // 3
  // Governs scripts that belong to the page; ExecuteScript from the host still works when this is
  // FALSE.
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;  // 5
  // Messages between page and host depend on this: with FALSE, WebMessageReceived is not raised
  // even with a handler registered.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;  // 15
  // Covers objects exposed to script by the host, a channel separate from web messages; turning
  // off one leaves the other as it was.
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;  // 19
  // With FALSE a failed navigation shows no error page of the engine's own, so the host has to
  // react to NavigationCompleted to give the user something to see.
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// There is no GetDeferral among these members, so the decision to cancel has to be made before the
// handler returns.
class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2NavigationStartingEventArgs;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
  // A redirect raises the event again with the new address. A check on the address therefore has
  // to run for each event and not just for the address first passed to Navigate.
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;  // 7
  // Takes effect when set during Invoke; leaving it alone lets the navigation go ahead. A
  // cancelled navigation still ends in NavigationCompleted, without success.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // Stays the same across redirects and matches the id in NavigationCompleted, so a late
  // completion of an abandoned navigation can be told from the current one.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;  // 9
};

// Serves both NavigationStarting and FrameNavigationStarting.
class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2NavigationStartingEventHandler;
  // Neither argument says whether the main frame or an inner frame is navigating. If the two need
  // different rules, register a separate handler object for each event.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

class ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2NavigationCompletedEventArgs;
  // Read this first: the error status explains a failure and should not be used to detect one.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;  // 5
};

class ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2NavigationCompletedEventHandler;
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// Setters come before getters here: put_NewWindow is slot 4 and get_NewWindow slot 5, put_Handled
// slot 6 and get_Handled slot 7. The other interfaces have the getter first, so putting these
// pairs in that order would swap the calls.
class ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2NewWindowRequestedEventArgs;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  // Supplies a view of the host's own as the target of the request. It must not have been
  // navigated yet, since the engine loads the requested address into it.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;  // 5
  // TRUE without a new window suppresses the engine's popup and opens nothing, which lets the host
  // send the address elsewhere. Left FALSE, the engine opens a window of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
  // Needed when the target view is itself created asynchronously, since it cannot be ready before
  // the handler returns.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 9
};

class ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2NewWindowRequestedEventHandler;
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

class ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2WebMessageReceivedEventArgs;
  // The address of the top-level document that posted the message, even from an iframe.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
  // Works for any posted value, but a string arrives quoted: for a page that posts the text hi,
  // this yields "hi" with the quotation marks, while TryGetWebMessageAsString yields the bare two
  // letters.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // E_INVALIDARG when the page posted something other than a string.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

class ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2WebMessageReceivedEventHandler;
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// An event is raised just for requests that match a filter added with
// AddWebResourceRequestedFilter. A handler answers by building a response and passing it to
// put_Response; if it sets none, the request goes on to the network as usual.
class ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2WebResourceRequestedEventArgs;
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // The engine takes its own reference, so the caller still releases the one it got from
  // CreateWebResourceResponse. Without that release, each answered request leaks a response and
  // its stream.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  // Allows the response to be put together after Invoke has returned, for example when its content
  // is loaded on another thread. The result still has to be set and completed on the UI thread.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;  // 7
};

class ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2WebResourceRequestedEventHandler;
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

class ICoreWebView2ProcessFailedEventArgs : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2ProcessFailedEventArgs;
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;  // 3
};

class ICoreWebView2ProcessFailedEventHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2ProcessFailedEventHandler;
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// `result`: the script's value as JSON text ("null" for undefined); owned by the engine.
class ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2ExecuteScriptCompletedHandler;
  // A string result is JSON too, so a script that evaluates to ok gives "ok" with quotation marks
  // and needs parsing. Copy the text if it is needed after the call. Since undefined also becomes
  // "null", the result cannot tell it from a real null.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result) = 0;
};

// `id`: the script's identifier for RemoveScriptToExecuteOnDocumentCreated; owned by the engine.
class ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
 public:
  static constexpr const GUID& kIid =
      kIID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
  // Copy `id` during the call if the script may be removed later, since nothing else here returns
  // it. This call also marks the moment from which the script is in place for new documents.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

// The browser view itself, separate from the controller that places it in a window. The add_
// methods fill in a token that the matching remove_ method takes by value; a token is of no use
// with another event. Slot N lies N pointers into the vtable, so slot 57, the last one here, is at
// byte 456 on 64-bit, and one lost placeholder would shift everything after it.
class ICoreWebView2 : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2;
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Returns once the navigation is started or refused, before any page has loaded. Handlers,
  // filters and document scripts should be in place by then, or the first page can get past them.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5
  // The placeholders take no arguments because they just fill a slot. To use one, replace it where
  // it stands with the real signature; calling it as declared would run the engine's function
  // without the arguments it expects.
  virtual HRESULT STDMETHODCALLTYPE unused_6() = 0;             // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  // The token goes by value, so it has to be kept from the matching add_ call. Unregister before
  // the object behind the handler goes away, unless the handler can cope with a vanished owner.
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_9() = 0;   // add_ContentLoading
  virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;  // remove_ContentLoading
  virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;  // add_SourceChanged
  virtual HRESULT STDMETHODCALLTYPE unused_12() = 0;  // remove_SourceChanged
  virtual HRESULT STDMETHODCALLTYPE unused_13() = 0;  // add_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE unused_14() = 0;  // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  // Needed next to NavigationStarting, because navigations inside an iframe are reported here and
  // not there.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationStarting(EventRegistrationToken token) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;                 // add_FrameNavigationCompleted
  virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;  // remove_FrameNavigationCompleted
  virtual HRESULT STDMETHODCALLTYPE unused_21() = 0;  // add_ScriptDialogOpening
  virtual HRESULT STDMETHODCALLTYPE unused_22() = 0;  // remove_ScriptDialogOpening
  virtual HRESULT STDMETHODCALLTYPE unused_23() = 0;  // add_PermissionRequested
  virtual HRESULT STDMETHODCALLTYPE unused_24() = 0;  // remove_PermissionRequested
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
      ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // Affects documents created afterwards, not the one already loaded, and runs before the page's
  // own scripts. Registration is asynchronous, so wait for the handler before calling Navigate if
  // the first page depends on the script.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE unused_30() = 0;  // CapturePreview
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;     // 31
  // The page receives the parsed value in the event's data, so the argument must be valid JSON.
  // PostWebMessageAsString delivers its text unparsed: given {"a":1}, this one delivers an object
  // and the other a seven-character string.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;  // 33
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_36() = 0;  // CallDevToolsProtocolMethod
  virtual HRESULT STDMETHODCALLTYPE unused_37() = 0;  // get_BrowserProcessId
  virtual HRESULT STDMETHODCALLTYPE unused_38() = 0;  // get_CanGoBack
  virtual HRESULT STDMETHODCALLTYPE unused_39() = 0;  // get_CanGoForward
  virtual HRESULT STDMETHODCALLTYPE unused_40() = 0;  // GoBack
  virtual HRESULT STDMETHODCALLTYPE unused_41() = 0;  // GoForward
  virtual HRESULT STDMETHODCALLTYPE unused_42() = 0;  // GetDevToolsProtocolEventReceiver
  // Ends navigation and pending loads but leaves the view usable, unlike the controller's Close.
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;       // 43
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_46() = 0;  // add_DocumentTitleChanged
  virtual HRESULT STDMETHODCALLTYPE unused_47() = 0;  // remove_DocumentTitleChanged
  virtual HRESULT STDMETHODCALLTYPE unused_48() = 0;  // get_DocumentTitle
  virtual HRESULT STDMETHODCALLTYPE unused_49() = 0;  // AddHostObjectToScript
  virtual HRESULT STDMETHODCALLTYPE unused_50() = 0;  // RemoveHostObjectFromScript
  virtual HRESULT STDMETHODCALLTYPE unused_51() = 0;  // OpenDevToolsWindow
  virtual HRESULT STDMETHODCALLTYPE unused_52() = 0;  // add_ContainsFullScreenElementChanged
  virtual HRESULT STDMETHODCALLTYPE unused_53() = 0;  // remove_ContainsFullScreenElementChanged
  virtual HRESULT STDMETHODCALLTYPE unused_54() = 0;  // get_ContainsFullScreenElement
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) = 0;  // 55
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // `uri` may end in "*" as a wildcard, e.g. "https://app.internal/*".
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;  // 57
};

// Owns the view's place in the host window: position, visibility, focus and lifetime. The host
// keeps a reference for as long as the browser should exist.
class ICoreWebView2Controller : public IUnknown {
 public:
  static constexpr const GUID& kIid = kIID_ICoreWebView2Controller;
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;  // 5
  // The rectangle is in the parent's client coordinates and holds edges, not a size: {10, 20, 810,
  // 620} is 800 wide and 600 high. The view does not follow its parent's size by itself, so the
  // host has to call this on each resize.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_7() = 0;   // get_ZoomFactor
  virtual HRESULT STDMETHODCALLTYPE unused_8() = 0;   // put_ZoomFactor
  virtual HRESULT STDMETHODCALLTYPE unused_9() = 0;   // add_ZoomFactorChanged
  virtual HRESULT STDMETHODCALLTYPE unused_10() = 0;  // remove_ZoomFactorChanged
  virtual HRESULT STDMETHODCALLTYPE unused_11() = 0;  // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE unused_13() = 0;  // add_MoveFocusRequested
  virtual HRESULT STDMETHODCALLTYPE unused_14() = 0;  // remove_MoveFocusRequested
  virtual HRESULT STDMETHODCALLTYPE unused_15() = 0;  // add_GotFocus
  virtual HRESULT STDMETHODCALLTYPE unused_16() = 0;  // remove_GotFocus
  virtual HRESULT STDMETHODCALLTYPE unused_17() = 0;  // add_LostFocus
  virtual HRESULT STDMETHODCALLTYPE unused_18() = 0;  // remove_LostFocus
  virtual HRESULT STDMETHODCALLTYPE unused_19() = 0;  // add_AcceleratorKeyPressed
  virtual HRESULT STDMETHODCALLTYPE unused_20() = 0;  // remove_AcceleratorKeyPressed
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // Moving the top-level window leaves the bounds unchanged because they are relative to the
  // parent. This call is how the engine learns that its screen position has changed, so that
  // popups such as drop-down lists appear in the right place.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
  // Shuts the view down at once instead of waiting for the last reference to go. Call it before
  // dropping the controller and destroying the parent window; calls on the controller or its view
  // fail afterwards.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The view is a separate COM object with its own reference, so it is fetched with this getter
  // and not by QueryInterface on the controller.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

// Reached from a controller by QueryInterface.
class ICoreWebView2Controller2 : public ICoreWebView2Controller {
 public:
  // Hides the inherited kIid. Without this line the name would resolve to the base controller's
  // identifier, and a query for this type would succeed on an object that may lack the two slots
  // below.
  static constexpr const GUID& kIid = kIID_ICoreWebView2Controller2;
  using Parent = ICoreWebView2Controller;
  // Slot 26, directly after the inherited get_CoreWebView2 at 25. Adding a virtual member to the
  // base class would therefore move both methods declared here.
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;
  // The colour shows where the page paints no background, including before the first page has
  // loaded, so setting it ahead of Navigate avoids a flash of the default colour.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};

// The loader's entry point, exported by WebView2Loader.dll as
// "CreateCoreWebView2EnvironmentWithOptions". Null folders mean the installed runtime and the
// default data folder. Answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no runtime is
// installed; otherwise the handler runs later, on this thread's message loop.
using CreateEnvironmentWithOptionsFn = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Narrow characters, because GetProcAddress takes a char string even in Unicode builds. The lookup
// is case-sensitive, and its result has to be cast to CreateEnvironmentWithOptionsFn; the compiler
// cannot check that cast against the DLL, so name and signature have to be changed together.
inline constexpr char kCreateEnvironmentWithOptionsName[] =
    "CreateCoreWebView2EnvironmentWithOptions";

}  // namespace cinderhold::shell::webview2
