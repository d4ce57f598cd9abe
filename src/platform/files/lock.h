// A lock that one process at a time holds on a file, across processes: two
// launchers started in one game folder never replace the executable at once.
#pragma once

#include <cstdint>
#include <string>

namespace quelvar::platform {

class FileLock {
 public:
  // Tries once, without waiting, creating the file when missing (never through
  // a link). held() then tells whether this object holds it. Throws
  // std::runtime_error naming the file when it cannot be created or opened
  // (platform::NotWritable when refused).
  explicit FileLock(const std::string& path);
  // Releases, removing the file first while still held, so no lock file is
  // left in the game folder.
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return handle_ >= 0; }
  // Removes the file and releases now; nothing when not held.
  void release();

 private:
  std::string path_;
  std::intptr_t handle_ = -1;
};

}  // namespace quelvar::platform
