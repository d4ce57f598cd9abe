#include <windows.h>

#include "platform/system/screen.h"

namespace quelvar::platform {

// Windows is asked afresh on any thread, window or not: nothing to keep.
void set_primary_screen_size(int, int) {}

std::optional<std::pair<int, int>> primary_screen_size() {
  ScreenReadings readings;
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode))
    readings.mode = std::make_pair(static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight));
  if (HDC screen = GetDC(nullptr); screen != nullptr) {
    readings.desktop = std::make_pair(GetDeviceCaps(screen, DESKTOPHORZRES), GetDeviceCaps(screen, DESKTOPVERTRES));
    readings.dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
  }
  readings.metrics = std::make_pair(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  readings.dpi_aware = IsProcessDPIAware() != FALSE;
  return physical_screen_size(readings);
}

}  // namespace quelvar::platform
