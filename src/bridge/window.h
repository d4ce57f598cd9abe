// The page's window as the back end sees it (the seam lives in the platform
// layer, which implements it).
#pragma once

#include "platform/window.h"

namespace quelvar::bridge {

using Window = platform::Window;

}  // namespace quelvar::bridge
