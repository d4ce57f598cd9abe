#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/files/files.h"
#include "platform/files/lock.h"

namespace quelvar::platform {

FileLock::FileLock(const std::string& path) : path_(path) {
  // Close-on-exec: a program started while the lock is held must not keep it.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw_write_error("No se puede abrir " + path, static_cast<unsigned long>(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  // The holder before us removes the file before releasing it: a lock taken
  // on a removed (or replaced) file is no lock, and another holder may exist.
  struct stat ours {}, named {};
  if (fstat(fd, &ours) != 0 || lstat(path.c_str(), &named) != 0 || ours.st_dev != named.st_dev ||
      ours.st_ino != named.st_ino) {
    close(fd);
    return;
  }
  handle_ = fd;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (handle_ < 0) return;
  unlink(path_.c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace quelvar::platform
