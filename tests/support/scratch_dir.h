// A fresh folder under the system's temporary folder as a filesystem path,
// removed with its content at the end of its scope.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quelvar::testing {

struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const std::string& tag = "t") : path(make_unique_folder(tag)) {}
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace quelvar::testing
