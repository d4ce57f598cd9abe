// The texts of an update run's progress line: speed and remaining time.
#pragma once

#include <cstdint>
#include <string>

namespace quelvar::patch {

// "%.1f MB/s" above 1 MiB/s, "%.0f KB/s" above 1 KiB/s, else empty.
std::string speed_text(double bytes_per_second);

// "  ~%dm %ds" above a minute, "  ~%ds" above 0 s, else empty; empty unless
// the speed is above 0, files remain and more than two have finished.
std::string remaining_text(double bytes_per_second, std::int64_t bytes_downloaded, std::int64_t done,
                           std::int64_t total);

}  // namespace quelvar::patch
