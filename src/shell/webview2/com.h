// COM ownership for the WebView2 backend: a reference-holding pointer, a base for our own COM
// objects, and handler objects that forward Invoke to a C++ callable.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace cinderhold::shell::webview2 {

// Holds one reference to a COM object and releases it when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : p_(other.p_) { add_ref(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns (a fresh object, an out-parameter).
  static ComPtr attach(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  // Takes a reference of its own to an object borrowed from someone else (an argument).
  static ComPtr retain(T* p) {
    ComPtr result;
    result.p_ = p;
    result.add_ref();
    return result;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // The address for an out-parameter; whatever was held is released first.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Hands the reference to the caller (for an out-parameter of our own).
  T* detach() { return std::exchange(p_, nullptr); }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface for U (an interface that ComInterface knows); null when the object lacks it.
  template <class U>
  ComPtr<U> query() const;

 private:
  void add_ref() {
    if (p_) p_->AddRef();
  }
  T* p_ = nullptr;
};

// The identifier of COM interface I and the interface it extends (`Parent`), stated once per
// interface with CINDERHOLD_COM_INTERFACE (engine_interfaces.h). A class that stands for an
// interface without being one (a base of stubs, say) names it as `ComInterfaceOf`.
template <class I>
struct ComInterface {
  using Of = typename I::ComInterfaceOf;
  using Parent = typename ComInterface<Of>::Parent;
  static const IID& iid() { return ComInterface<Of>::iid(); }
};

// IUnknown's identifier, here so that no import library is needed for it.
inline constexpr GUID kIID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

template <>
struct ComInterface<IUnknown> {
  using Parent = void;
  static const IID& iid() { return kIID_IUnknown; }
};

// Inside namespace cinderhold::shell::webview2: `Interface` is known by IID_<Interface> and
// extends `Extends`.
#define CINDERHOLD_COM_INTERFACE(Interface, Extends)    \
  template <>                                           \
  struct ComInterface<::Interface> {                    \
    using Parent = ::Extends;                           \
    static const IID& iid() { return IID_##Interface; } \
  }

namespace detail {

// Whether `iid` names I or one of the interfaces that I extends.
template <class I>
bool answers(REFIID iid) {
  if (IsEqualIID(iid, ComInterface<I>::iid())) return true;
  using Parent = typename ComInterface<I>::Parent;
  if constexpr (!std::is_void_v<Parent>) return answers<Parent>(iid);
  return false;
}

}  // namespace detail

// IUnknown for our own COM objects implementing one or more of the interfaces that ComInterface
// knows (and the interfaces they extend). The count starts at one, owned by whoever created the
// object: make one with make_com<T>(), never on the stack. Reference counting is thread-safe; the
// object goes away with its last reference.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, kIID_IUnknown) || detail::answers<First>(iid)) {
      *out = static_cast<First*>(this);
    } else {
      (void)((detail::answers<Rest>(iid) ? (*out = static_cast<Rest*>(this), true) : false) || ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) std::unique_ptr<ComObject> last(this);
    return left;
  }

  virtual ~ComObject() = default;

 protected:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  std::atomic<ULONG> references_{1};
};

// Creates a T (derived from ComObject) and returns its first reference as interface I.
template <class T, class I = T, class... Args>
ComPtr<I> make_com(Args&&... args) {
  return ComPtr<I>::attach(std::make_unique<T>(std::forward<Args>(args)...).release());
}

template <class T>
template <class U>
ComPtr<U> ComPtr<T>::query() const {
  ComPtr<U> result;
  if (p_) p_->QueryInterface(ComInterface<U>::iid(), reinterpret_cast<void**>(result.put()));
  return result;
}

namespace detail {

template <class Interface, class Fn, class Signature>
class Handler;

// One handler interface (a single Invoke after IUnknown) whose Invoke calls `fn` with the same
// arguments and returns its HRESULT. An exception from `fn` never crosses into the engine: it
// answers E_FAIL.
template <class Interface, class Fn, class... Args>
class Handler<Interface, Fn, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public ComObject<Interface> {
 public:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  Fn fn_;
};

}  // namespace detail

// A handler object for one of the engine's completion or event interfaces, e.g.
//   make_handler<ICoreWebView2NavigationStartingEventHandler>(
//       [](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) { ...; return
//       S_OK; });
// The engine keeps its own reference for as long as it needs the handler; whatever `fn` captures
// lives as long as the handler does, so a capture of the handler's owner makes a cycle.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(Fn fn) {
  using Object = detail::Handler<Interface, Fn, decltype(&Interface::Invoke)>;
  return make_com<Object, Interface>(std::move(fn));
}

}  // namespace cinderhold::shell::webview2
