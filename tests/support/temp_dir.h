// A temporary folder removed with everything in it at the end of its scope,
// and whole-file helpers for tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/path.h"

namespace quelvar::testing {

// A new folder "quelvar-<tag>-XXXXXX" under the system's temporary folder;
// create_directory tells a name taken by another test process.
inline std::filesystem::path make_unique_folder(const std::string& tag) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(LETTERS) - 2);
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "quelvar-" + tag + "-";
    for (int i = 0; i < 6; ++i) name += LETTERS[pick(random)];
    const std::filesystem::path candidate = base / util::to_path(name);
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot create a temporary folder under " + util::path_text(base));
}

class TempDir {
 public:
  TempDir() : path_(util::path_text(make_unique_folder("test"))) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(util::to_path(path_), ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const {
    return util::path_text(util::to_path(path_) / util::to_path(name));
  }

 private:
  std::string path_;
};

// Creates the parent folders too.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto parent = path.parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + util::path_text(path));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + util::path_text(path));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quelvar::testing
