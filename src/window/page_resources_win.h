// The page's files as the WebView2 window serves them: from the executable's
// resources, under the page's origin, and nothing under that origin from the
// network. Windows only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "window/webview2.h"

namespace quelvar::platform::webview2 {

// The bytes of the page file `name` among the executable's resources.
std::optional<std::string_view> page_resource(const std::string& name);

// Answers one request under the page's origin: the page file it names, with
// its type; 404 for anything else and for a request that cannot be read.
// `spare_404` (made beforehand) answers when no new response can be made.
// A failure means that no answer was given, and the request would go on.
HRESULT answer_page_request(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                            ICoreWebView2WebResourceResponse* spare_404);

}  // namespace quelvar::platform::webview2
