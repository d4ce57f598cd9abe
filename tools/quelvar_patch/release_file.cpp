#include "release_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quelvar::tools {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd open_release_root(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

namespace {

// Why `part` of the folder `at` did not open: O_NOFOLLOW answers ELOOP for
// a link, O_DIRECTORY ENOTDIR for a link to a folder or for a file.
std::string why_not_opened(int at, const std::string& part, int error) {
  struct stat st {};
  if ((error == ELOOP || error == ENOTDIR) && ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link, not followed";
    if (error == ENOTDIR) return "not a folder: " + part;
  }
  return std::strerror(error);
}

}  // namespace

Fd open_release_file(int root, const std::string& name, std::string& why) {
  Fd folder;
  int at = root;
  std::size_t start = 0;
  for (std::size_t cut; (cut = name.find('/', start)) != std::string::npos; start = cut + 1) {
    const std::string part = name.substr(start, cut - start);
    Fd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      why = why_not_opened(at, part, errno);
      return {};
    }
    folder = std::move(next);
    at = folder.get();
  }
  // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
  const std::string leaf = name.substr(start);
  Fd file(::openat(at, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    why = why_not_opened(at, leaf, errno);
    return {};
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    why = std::strerror(errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return {};
  }
  return file;
}

std::size_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset, const std::string& what) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + what + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool FileStamp::operator==(const FileStamp& other) const {
  return size == other.size && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
}

FileStamp stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_size, st.st_mtim};
}

}  // namespace quelvar::tools
