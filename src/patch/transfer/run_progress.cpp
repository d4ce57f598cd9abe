/*
 * Turns byte counts and rates into short display strings from the arguments alone, with binary
 * units (1048576 bytes to the MB).
 */
#include "patch/transfer/run_progress.h"

#include <cmath>

#include "util/text.h"

namespace quelvar::patch {

std::string speed_text(double bytes_per_second) {
  if (bytes_per_second > 1048576.0) return util::fixed(bytes_per_second / 1048576.0, 1) + " MB/s";
  if (bytes_per_second > 1024.0) return util::fixed(bytes_per_second / 1024.0, 0) + " KB/s";
  return "";
}

std::string delta_text(std::int64_t received, std::int64_t size) {
  const double mib = 1048576.0, gib = 1073741824.0;
  const std::string whole = static_cast<double>(size) >= gib ? util::fixed(static_cast<double>(size) / gib, 1) + " GB"
                                                             : util::fixed(static_cast<double>(size) / mib, 1) + " MB";
  return util::fixed(static_cast<double>(received) / mib, 1) + " MB de " + whole;
}

std::string remaining_text(double bytes_per_second, std::int64_t bytes_downloaded, std::int64_t done,
                           std::int64_t total) {
  // Written as a negation so that a NaN speed is turned away too; done is above 2 past here, so
  // the division is sound.
  if (!(bytes_per_second > 0) || total - done <= 0 || done <= 2) return "";
  // Files left are taken to average the finished ones: 30 MiB over 3 files with 7 left at 1 MiB/s
  // gives 70 s, "1m 10s".
  double per_file = static_cast<double>(bytes_downloaded) / static_cast<double>(done);
  double seconds = per_file * static_cast<double>(total - done) / bytes_per_second;
  if (seconds > 60) {
    auto whole = static_cast<std::int64_t>(seconds);
    return "  ~" + std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
  }
  // No bytes so far gives 0 s and no text, while 0.4 s still shows as "~0s".
  if (seconds > 0) return "  ~" + std::to_string(static_cast<std::int64_t>(seconds)) + "s";
  return "";
}

}  // namespace quelvar::patch
