// Everything the page must not do in the WebView2 window: developer tools,
// menus, zoom, browser keys, host objects, the status bar. Windows only.
#pragma once

#include <optional>

#include "window/webview2.h"

namespace quelvar::platform::webview2 {

// The step of the lock-down that the runtime refused, and how.
struct LockDownFailure {
  const char* step;
  HRESULT result;
};

// Applies every setting of the lock-down to `view`, and, where the runtime
// has no setting for its browser keys, refuses them in a key handler on
// `controller`. nullopt when all of it holds; a failure means the page must
// not be shown.
std::optional<LockDownFailure> lock_down(ICoreWebView2Controller* controller, ICoreWebView2* view);

}  // namespace quelvar::platform::webview2
