// The page's own scheme on WebKitGTK, for the window: quelvar://app/ serves
// the page files (see page_address and read_page_file in window_gtk.h).
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quelvar::platform {

// Serves the page files on `context` from `folder`, or from the bundle built
// into the executable when `folder` is empty.
void register_page_scheme(WebKitWebContext* context, const std::string& folder);

}  // namespace quelvar::platform
