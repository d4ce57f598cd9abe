// The only COM objects the window makes: one handler object around a function
// for each WebView2 callback interface (one Invoke after IUnknown). Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "window/webview2.h"

namespace quelvar::platform::webview2 {

inline constexpr IID IID_IUNKNOWN = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

template <class Interface, const IID& INTERFACE_ID, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!IsEqualIID(id, IID_IUNKNOWN) && !IsEqualIID(id, INTERFACE_ID)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> invoke_;
};

// Releases what it holds; COM pointers here never leave their owner.
template <class T>
void release(T*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

// Registers a new handler around `on_event` through `add` (an add_… call of
// the runtime), which keeps its own reference; the add's result.
template <class H, class Add, class F>
HRESULT subscribe(Add add, F&& on_event) {
  auto* handler = new H(std::forward<F>(on_event));
  EventRegistrationToken token{};
  const HRESULT result = add(handler, &token);
  handler->Release();
  return result;
}

}  // namespace quelvar::platform::webview2
