#include "platform/system/screen.h"

#include <mutex>

namespace quelvar::platform {

namespace {
// Guards `size`: written on the GTK thread, read on page-call threads.
std::mutex mutex;
std::optional<std::pair<int, int>> size;
}  // namespace

void set_primary_screen_size(int w, int h) {
  std::lock_guard lock(mutex);
  size = std::make_pair(w, h);
}

std::optional<std::pair<int, int>> primary_screen_size() {
  std::lock_guard lock(mutex);
  return size;
}

}  // namespace quelvar::platform
