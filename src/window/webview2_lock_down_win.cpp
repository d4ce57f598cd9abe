// Runs on the window's thread only, while the web view is being made.
#include "window/webview2_lock_down_win.h"

#include "window/com_handler_win.h"
#include "window/webview2_policy.h"

namespace quelvar::platform::webview2 {

namespace {

using KeyPressed =
    Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;

bool held(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

// The runtime waits for this answer before it acts on the key.
HRESULT on_key(ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  UINT key = 0;
  if (FAILED(args->get_VirtualKey(&key))) return S_OK;
  const KeyModifiers modifiers{.control = held(VK_CONTROL), .shift = held(VK_SHIFT), .alt = held(VK_MENU)};
  if (is_refused_browser_key(key, modifiers)) args->put_Handled(TRUE);
  return S_OK;
}

// A successful call that still gave no object is a failure too.
template <class T>
HRESULT got(HRESULT result, T* object) {
  return SUCCEEDED(result) && object == nullptr ? E_POINTER : result;
}

std::optional<LockDownFailure> apply(ICoreWebView2Controller* controller, ICoreWebView2Settings* settings) {
  struct Setting {
    const char* step;
    HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*put)(BOOL);
    BOOL value;
  };
  const Setting settings_list[] = {
      {"put_AreDevToolsEnabled", &ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE},
      {"put_AreDefaultContextMenusEnabled", &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, FALSE},
      {"put_IsZoomControlEnabled", &ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
      {"put_IsStatusBarEnabled", &ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
      {"put_AreHostObjectsAllowed", &ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
      {"put_IsWebMessageEnabled", &ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
  };
  for (const Setting& setting : settings_list)
    if (const HRESULT result = (settings->*setting.put)(setting.value); FAILED(result))
      return LockDownFailure{setting.step, result};

  // Reload (F5, Ctrl+R), print (Ctrl+P), find and the rest: a setting from
  // runtime 1.0.864 on, a key handler before it.
  ICoreWebView2Settings3* keys = nullptr;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&keys))) &&
      keys != nullptr) {
    const HRESULT result = keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    release(keys);
    if (FAILED(result)) return LockDownFailure{"put_AreBrowserAcceleratorKeysEnabled", result};
  } else {
    const HRESULT result = subscribe<KeyPressed>(
        [controller](auto* h, auto* t) { return controller->add_AcceleratorKeyPressed(h, t); }, on_key);
    if (FAILED(result)) return LockDownFailure{"add_AcceleratorKeyPressed", result};
  }

  // Touch pinch zoom, which the zoom control leaves on: a setting from runtime 1.0.902 on.
  ICoreWebView2Settings5* pinch = nullptr;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(&pinch))) &&
      pinch != nullptr) {
    const HRESULT result = pinch->put_IsPinchZoomEnabled(FALSE);
    release(pinch);
    if (FAILED(result)) return LockDownFailure{"put_IsPinchZoomEnabled", result};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LockDownFailure> lock_down(ICoreWebView2Controller* controller, ICoreWebView2* view) {
  ICoreWebView2Settings* settings = nullptr;
  const HRESULT got_settings = view->get_Settings(&settings);
  if (const HRESULT result = got(got_settings, settings); FAILED(result)) {
    release(settings);
    return LockDownFailure{"get_Settings", result};
  }
  auto failure = apply(controller, settings);
  release(settings);
  return failure;
}

}  // namespace quelvar::platform::webview2
