// Finding the installed WebView2 (Evergreen) runtime and creating its
// environment without Microsoft's loader library, which ships only with the
// SDK: the runtime's own EmbeddedBrowserWebView.dll exports the entry that
// the loader calls. Windows only.
#pragma once

#include <string>

#include "window/webview2.h"

namespace quelvar::platform::webview2 {

// The runtime's EmbeddedBrowserWebView.dll, found through EdgeUpdate's keys
// (its client state's "EBWebView" folder, machine-wide then per user, then
// the older "pv" version below the usual install folders); empty when none
// is installed, its file is missing, or it is older than 86.0.616.0.
std::wstring find_runtime_library();

// The folder the runtime keeps its profile in: %LOCALAPPDATA%\Quelvar, never
// the game folder (a player's game folder may be read-only or shared).
std::wstring user_data_folder();

// Starts creating an environment on the installed runtime; `handler` is
// called later on this thread's message loop. A failure here, at any step,
// means the runtime is missing or unusable and the handler is never called.
HRESULT create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace quelvar::platform::webview2
