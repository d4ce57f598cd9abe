// A small real file system for full-disk tests: a tmpfs mounted on a fresh
// folder, unmounted and removed at the end. Mounting needs root; without it
// (or where the mount fails) `mounted()` is false and `why_not()` says why,
// for GTEST_SKIP.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quelvar::testing {

class SmallDisk {
 public:
  // `size` as tmpfs takes it: "20m". A read-only one refuses every write
  // with EROFS.
  explicit SmallDisk(const std::string& size, bool read_only = false)
      : path_(util::path_text(make_unique_folder("disk"))) {
    if (geteuid() != 0) {
      why_not_ = "mounting a small tmpfs needs root";
      return;
    }
    const std::string options = "size=" + size + ",mode=0755";
    const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
      why_not_ = std::string("tmpfs mount failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(util::to_path(path_), ignored);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const {
    return util::path_text(util::to_path(path_) / util::to_path(name));
  }

  // The bytes an unprivileged writer may still put there.
  std::uint64_t free_bytes() const {
    struct statvfs info {};
    if (statvfs(path_.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

  // Writes a filler file until the disk refuses, then gives `leave` bytes
  // back: the disk is full, or nearly.
  void fill(std::uint64_t leave = 0, const std::string& name = "filler.bin") const {
    const int fd = open((*this / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(1 << 16, 'f');
    for (std::size_t n = block.size(); n > 0;) {
      if (write(fd, block.data(), n) < 0) {
        if (errno != ENOSPC) break;
        n /= 2;  // the last blocks, as small as the disk still takes
      }
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    if (leave > 0 && ftruncate(fd, size > static_cast<off_t>(leave) ? size - static_cast<off_t>(leave) : 0) != 0)
      leave = 0;
    close(fd);
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace quelvar::testing
