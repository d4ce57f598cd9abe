// The primary screen's size as the window layer last saw it. The window sets
// it on the GTK thread; the hardware probe reads it from any thread, so that
// no thread but the GTK one ever touches the display.
#pragma once

#include <optional>
#include <utility>

namespace quelvar::platform {

void set_primary_screen_size(int w, int h);

// nullopt until the window layer has set it (as in the console front end).
std::optional<std::pair<int, int>> primary_screen_size();

// What Windows tells of the primary screen. A process that is not DPI-aware
// gets the system metrics in scaled pixels (1280 x 720 for 1920 x 1080 at
// 150 %); the display's current mode and the desktop's size are physical.
struct ScreenReadings {
  std::optional<std::pair<int, int>> mode;     // EnumDisplaySettings, the current mode
  std::optional<std::pair<int, int>> desktop;  // GetDeviceCaps DESKTOPHORZRES / DESKTOPVERTRES
  std::pair<int, int> metrics;                 // GetSystemMetrics SM_CXSCREEN / SM_CYSCREEN
  bool dpi_aware = false;
  int dpi = 96;  // the system's, as the process sees it
};

// The screen in physical pixels: the first physical reading Windows gave,
// else the metrics scaled back by the DPI when the process is not aware.
inline std::pair<int, int> physical_screen_size(const ScreenReadings& r) {
  const auto usable = [](const std::optional<std::pair<int, int>>& size) {
    return size && size->first > 0 && size->second > 0;
  };
  if (usable(r.mode)) return *r.mode;
  if (usable(r.desktop)) return *r.desktop;
  if (r.dpi_aware || r.dpi <= 0) return r.metrics;
  return {r.metrics.first * r.dpi / 96, r.metrics.second * r.dpi / 96};
}

}  // namespace quelvar::platform
