// Release files opened once, without following links: publish hashes,
// compresses and wraps each file from that one descriptor, so a file swapped
// for a link (or a folder on its way) while publish runs is refused, never
// read through.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelvar::tools {

// An open descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The release folder itself (it may be a link, as the "current" link of a
// deployment is). Throws std::runtime_error naming it.
Fd open_release_root(const std::string& path);

// Opens `name` ("/" separated) below the folder `root`: each folder on the
// way with O_NOFOLLOW | O_DIRECTORY, the file with O_NOFOLLOW, and answers
// it only when it is a regular file. Otherwise answers no descriptor and
// sets `why` ("a symbolic link, not followed", "not a regular file", ...).
Fd open_release_file(int root, const std::string& name, std::string& why);

// Reads up to `size` bytes at `offset` (fewer only at the end of the file).
// Throws std::runtime_error naming `what` on a read error.
std::size_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset, const std::string& what);

// What tells that a file's content changed: the open file's size and
// modification time (not its change time, which a rename of the name moves).
struct FileStamp {
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp& other) const;
};
FileStamp stamp_of(int fd);

}  // namespace quelvar::tools
