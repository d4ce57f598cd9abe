#include <windows.h>

#include "platform/system/screen.h"

namespace quelvar::platform {

// GetSystemMetrics answers on any thread, window or not: nothing to keep.
void set_primary_screen_size(int, int) {}

std::optional<std::pair<int, int>> primary_screen_size() {
  return std::make_pair(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

}  // namespace quelvar::platform
