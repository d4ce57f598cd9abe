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

}  // namespace quelvar::platform
