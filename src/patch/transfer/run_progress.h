// The texts of an update run's progress line: speed and remaining time.
#pragma once

#include <cstdint>
#include <string>

namespace quelvar::patch {

// "%.1f MB/s" above 1 MiB/s, "%.0f KB/s" above 1 KiB/s, else empty.
std::string speed_text(double bytes_per_second);

// "  ~%dm %ds" above a minute, "  ~%ds" above 0 s, else empty; empty unless
// the speed is above 0, files remain and more than two have finished.
// How much of a file built from its old version came from the server:
// "12.4 MB de 1.0 GB" (the whole in GB from 1 GiB on, else in MB).
std::string delta_text(std::int64_t received, std::int64_t size);

std::string remaining_text(double bytes_per_second, std::int64_t bytes_downloaded, std::int64_t done,
                           std::int64_t total);

}  // namespace quelvar::patch
