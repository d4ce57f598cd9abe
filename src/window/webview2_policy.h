// The WebView2 window's decisions that need no runtime, kept apart so that
// they are tested on every platform: the page's origin, which installed
// runtime is recent enough, and which keys the page never gets to use.
#pragma once

#include <string>
#include <string_view>

namespace quelvar::platform::webview2 {

// The page's own origin: https, so the page counts as a secure context, under
// a name that can never be registered (.example is reserved), so that
// nothing of the page could ever come from the network.
inline constexpr std::string_view PAGE_ORIGIN = "https://quelvar.example/";
inline constexpr std::wstring_view PAGE_FILTER = L"https://quelvar.example/*";

// Whether `version` ("a.b.c.d", four decimal numbers) names a runtime at
// least as new as 86.0.616.0, the oldest with the calls the window makes.
// Anything else (three numbers, a sign, a blank) is no runtime of ours.
bool is_supported_runtime_version(std::wstring_view version);

// The runtime library in a version folder of the runtime (the EdgeUpdate
// client state's "EBWebView" value: "…\Application\<version>"), or empty
// when the folder's last part is not a supported version.
std::wstring runtime_library_in(std::wstring_view version_folder);

// The modifier keys held with a key.
struct KeyModifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// Whether the browser keys the page must not get (reload, print, find, zoom,
// developer tools, save, view source, history and the browser keys of some
// keyboards) include the Windows virtual key `virtual_key` with `modifiers`:
// where the runtime cannot turn its browser keys off, these are swallowed.
bool is_refused_browser_key(unsigned virtual_key, KeyModifiers modifiers);

}  // namespace quelvar::platform::webview2
