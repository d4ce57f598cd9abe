// One row of the patch server's update list.
#pragma once

#include <cstdint>
#include <string>

namespace quelvar::patch {

// A plain value, copied freely between threads.
struct UpdateEntry {
  std::string file;       // the listed name exactly as listed, separators and prefix included
  std::string hash;       // MD5 as hexadecimal text; compared only when 8 characters or longer
  std::int64_t size = 0;  // bytes; 0 means not compared

  bool operator==(const UpdateEntry&) const = default;
};

}  // namespace quelvar::patch
