// Release files opened once, without following links: publish hashes,
// compresses and wraps each file from that one descriptor, so a file swapped
// for a link (or a folder on its way) while publish runs is refused, never
// read through.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Publish's own folders (.quelvar-gzip, ...) and everything it writes, reads
// back or clears in them are reached from a held folder one component at a
// time with O_NOFOLLOW | O_DIRECTORY: a link, or a file where a folder should
// be, is refused, never followed. Failures throw std::runtime_error naming
// `shown`, the path as the operator knows it.

// Opens the folder `name` ("/" separated; empty: `at` itself again) below
// `at`; with `create`, makes the folders missing on the way (mkdirat).
Fd open_folder(int at, const std::string& name, bool create, const std::string& shown);
// Whether `name` is in `at` (not followed); throws for anything but a
// folder there.
bool folder_exists(int at, const std::string& name, const std::string& shown);
// Removes the folder `name` of `at` and everything below it (unlinkat; a
// link inside is removed, not followed). A missing name is no error; a link
// or a file there is.
void remove_folder(int at, const std::string& name, const std::string& shown);
// Throws unless `name` in `at` is still the folder open as `held`: a folder
// swapped for another (or a link) while publish wrote into it.
void require_held(int at, const std::string& name, int held, const std::string& shown);
// The names in the folder open as `at`, "." and ".." left out.
std::vector<std::string> folder_names(int at);

// Creates the file `name` in the folder `at`, replacing nothing (O_EXCL,
// O_NOFOLLOW).
Fd create_file(int at, const std::string& name, const std::string& shown);
// Writes all of `bytes` to `fd`; throws naming `shown`.
void write_all(int fd, const char* bytes, std::size_t size, const std::string& shown);
// Writes `bytes` as `name` in the folder `at`: a temporary file of its own
// beside it, renamed onto it in one step (a link there is replaced).
void write_file_at(int at, const std::string& name, std::string_view bytes, const std::string& shown);
// Gives the file open as `fd` a second name, `name` in the folder `at`.
void link_file_at(int fd, int at, const std::string& name, const std::string& shown);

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
