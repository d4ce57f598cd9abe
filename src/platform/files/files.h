// File operations that need more than the standard library offers: whole-file
// replacement that never leaves a partial file, and copies that keep times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quelvar::platform {

// A write failed because the volume is full or the user's quota is used up:
// trying again cannot help until space is freed, so callers stop rather than
// retry. The message names the file and ends in DISK_FULL_REASON.
class DiskFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view DISK_FULL_REASON = "disco lleno";

// A file could not be made or written for lack of permission or on a
// read-only volume: every write beside it fails alike, so the callers that
// write the game folder first stop and say so. The message names the file;
// reason() is the system's text alone.
class NotWritable : public std::runtime_error {
 public:
  NotWritable(const std::string& what, std::string reason)
      : std::runtime_error(what + ": " + reason), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Whether a system error code says so: EACCES, EPERM, EROFS;
// ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT.
bool is_not_writable_error(unsigned long code);

// What else may refuse the launcher a folder on this platform, for the
// player's advice; empty where there is nothing more to say.
std::string_view write_refusal_hint();

// Whether a system error code (errno; on Windows GetLastError()) says the
// disk is full: ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL,
// ERROR_DISK_QUOTA_EXCEEDED.
bool is_disk_full_error(unsigned long code);

// Throws "<what>: <reason>" for a failed write: DiskFull for a full disk,
// NotWritable for a refused one, std::runtime_error for anything else.
[[noreturn]] void throw_write_error(const std::string& what, unsigned long code);

// Up to `n` bytes at `offset` of an open file (a descriptor on Linux, a
// HANDLE on Windows), fewer only at its end. Throws std::runtime_error
// naming `path`. The platform layer's own use.
std::size_t read_at_native(std::intptr_t file, std::uint64_t offset, char* buffer, std::size_t n,
                           const std::string& path);

// The whole content of a file, or nullopt when it cannot be opened or read
// (a folder opens but cannot be read).
std::optional<std::string> read_file(const std::string& path);

// Writes `bytes` to `path` through a temporary file in the same folder,
// flushed to disk and then renamed over `path`: readers see the old content
// or the new, never a part. Throws std::runtime_error naming the file; the
// old file then stays. DiskFull when the disk is full (as for every write
// below).
void write_file_atomic(const std::string& path, std::string_view bytes);

// Copies `from` to `to`, replacing `to`, and gives the copy the source's
// access and modification times and permission bits (read-only included).
// The copy is made beside `to` and renamed over it: `to` is the old file or
// the whole copy, never a part, and a link at `to` is replaced, not followed.
// `from` must be a regular file: a link there is not followed and a FIFO
// is not waited on, both refused. Throws std::runtime_error naming the
// file; `to` then stays as it was.
void copy_file_keep_times(const std::string& from, const std::string& to);

// The same for `bytes` held in memory: `to` gets them, with `like`'s times
// and permission bits, `like` taken on the same terms as `from` above.
void write_file_keep_times(const std::string& like, const std::string& to, std::string_view bytes);

// Creates `path` for a secret such as a signing key: readable and writable by
// its owner only (mode 0600, whatever the umask) from the moment it exists.
// Never replaces anything: false when something of that name exists already
// (a link included). Throws std::runtime_error naming the file for any other
// failure, after removing what it created.
bool write_new_private_file(const std::string& path, std::string_view bytes);

// Whether this platform's file systems take names that differ only in case
// for one file (Windows) or not (Linux).
bool file_names_ignore_case();

// True when the file's permissions give anyone but its owner some access;
// false when they do not, or when the file cannot be examined.
bool others_may_access(const std::string& path);

// Tells whether a path names one given file, links followed, as
// std::filesystem::equivalent does, with the given file looked up once rather
// than again for every path asked about. Nothing matches a file that does not
// exist (or an empty path).
class SameFile {
 public:
  explicit SameFile(const std::string& path);
  bool operator()(const std::string& other) const;

 private:
  // Device and inode; on Windows volume serial and file index.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_;
};

// A file that this process created for writing (and reading back). Creation
// never opens an existing file and never follows a link, so a link planted
// under the name cannot redirect the write. Failures throw
// std::runtime_error naming the file.
class NewFile {
 public:
  // Creates exactly `path`; fails when anything of that name exists.
  static NewFile create_exclusive(const std::string& path);
  // Creates a file under a fresh name beside `path` ("<path>.<n>.part").
  static NewFile create_beside(const std::string& path);
  // A nameless scratch file in `folder`: it is gone once closed, even when
  // the process dies first.
  static NewFile scratch(const std::string& folder);
  // Opens a file that an earlier attempt or run created and left, to read it
  // and go on writing at its end. Only a regular file with one name, owned
  // by this user, is opened; no link is followed.
  // nullopt for anything else, a missing file included.
  static std::optional<NewFile> open_kept(const std::string& path);
#ifndef _WIN32
  // open_kept's checks on a descriptor just opened for it (read and write,
  // no link followed): the file, or nullopt with the descriptor closed.
  static std::optional<NewFile> adopt_kept(int fd, std::string path);
#endif
  // Takes over an open descriptor (the platform layer's own use).
  static NewFile adopt(int fd, std::string path, std::uint64_t size) {
    NewFile file(fd, std::move(path));
    file.size_ = size;
    return file;
  }

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // closes quietly; a named file stays

  const std::string& path() const { return path_; }  // the name it was created under
  std::uint64_t size() const { return size_; }

  void write(std::string_view bytes);
  // Up to `n` bytes at `offset`; fewer only at the end of the file.
  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t n) const;
  // Starts writing the bytes written so far out to disk, without waiting
  // for it: a file system that flushes a file renamed over another (ext4)
  // then finds little left to write at the rename. Failures are ignored.
  void start_write_back() noexcept;
  // Empties the file; the next write starts at its beginning.
  void truncate();
  void close();
  // Closes the file and renames it onto `target` (a link there is replaced,
  // not followed).
  void rename_to(const std::string& target);

 private:
  NewFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
};

}  // namespace quelvar::platform
