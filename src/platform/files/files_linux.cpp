#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/files/files.h"

namespace quelvar::platform {

std::optional<std::string> read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a folder opens, then fails here
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

bool is_disk_full_error(unsigned long code) { return code == ENOSPC || code == EDQUOT; }

bool is_not_writable_error(unsigned long code) { return code == EACCES || code == EPERM || code == EROFS; }

std::string_view write_refusal_hint() { return ""; }

namespace {

std::string reason(int error) {
  return is_disk_full_error(static_cast<unsigned long>(error)) ? std::string(DISK_FULL_REASON) : std::strerror(error);
}

}  // namespace

void throw_write_error(const std::string& what, unsigned long code) {
  const std::string text = what + ": " + reason(static_cast<int>(code));
  if (is_disk_full_error(code)) throw DiskFull(text);
  if (is_not_writable_error(code)) throw NotWritable(what, reason(static_cast<int>(code)));
  throw std::runtime_error(text);
}

namespace {

[[noreturn]] void fail_write(const std::string& what, int error) {
  throw_write_error(what, static_cast<unsigned long>(error));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A fresh file beside `path` with a name of its own per writer (two saves at
// once must not share one), created exclusively so a planted link is never
// followed. Returns the descriptor, or -1 with errno set.
int create_sibling_temp(const std::string& path, mode_t mode, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path + "." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Flushes, closes and renames the temporary file over `path`; on any failure
// removes it and returns the error (0 on success).
int finish_sibling_temp(int fd, const std::string& temp, const std::string& path, int error) {
  // Flushed before the rename, so a crash cannot leave the new name on an
  // empty file.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  return error;
}

}  // namespace

void write_file_atomic(const std::string& path, std::string_view bytes) {
  std::string temp;
  int fd = create_sibling_temp(path, 0666, temp);
  if (fd < 0) fail_write("No se pudo escribir " + path, errno);
  int error = write_all(fd, bytes) ? 0 : errno;
  error = finish_sibling_temp(fd, temp, path, error);
  if (error != 0) fail_write("No se pudo escribir " + path, error);
}

namespace {

// `from` opened for its bytes and times: a regular file only, no link
// followed, and a FIFO named like it never waits for a writer (O_NONBLOCK).
int open_regular(const std::string& from, struct stat& info, const std::function<void(int)>& fail) {
  int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) fail(errno);
  if (fstat(in, &info) != 0) {
    int error = errno;
    close(in);
    fail(error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(in);
    fail(EINVAL);
  }
  return in;
}

// Writes what `fill` puts into a temporary file beside `to`, gives it
// `info`'s permission bits and times, and renames it over `to`: a crash
// never leaves a partial target, and a link planted at `to` is replaced,
// not written through.
void write_with_times(const struct stat& info, const std::string& to, const std::function<void(int)>& fail,
                      const std::function<int(int out)>& fill) {
  std::string temp;
  int out = create_sibling_temp(to, 0600, temp);
  if (out < 0) fail(errno);
  int error = fill(out);
  // The source's read-only attribute and times carry over.
  if (error == 0 && fchmod(out, info.st_mode & 07777) != 0) error = errno;
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (error == 0 && futimens(out, times) != 0) error = errno;
  error = finish_sibling_temp(out, temp, to, error);
  if (error != 0) fail(error);
}

}  // namespace

void copy_file_keep_times(const std::string& from, const std::string& to) {
  const std::function<void(int)> fail = [&](int error) {
    if (error == EINVAL || error == ELOOP) throw std::runtime_error("No se pudo copiar " + from + ": no es un archivo");
    fail_write("No se pudo copiar " + from + " a " + to, error);
  };
  struct stat info {};
  const int in = open_regular(from, info, fail);
  try {
    write_with_times(info, to, fail, [&](int out) {
      char buf[65536];
      for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (!write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return errno;
      }
    });
  } catch (...) {
    close(in);
    throw;
  }
  close(in);
}

void write_file_keep_times(const std::string& like, const std::string& to, std::string_view bytes) {
  const std::function<void(int)> fail = [&](int error) {
    if (error == EINVAL || error == ELOOP) throw std::runtime_error("No se pudo leer " + like + ": no es un archivo");
    fail_write("No se pudo escribir " + to, error);
  };
  struct stat info {};
  close(open_regular(like, info, fail));
  write_with_times(info, to, fail, [&](int out) { return write_all(out, bytes) ? 0 : errno; });
}

bool write_new_private_file(const std::string& path, std::string_view bytes) {
  // O_EXCL: an existing key is never truncated and a planted link never followed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail_write("No se pudo escribir " + path, errno);
  }
  int error = 0;
  // The umask can only take bits away; this makes the mode exactly 0600.
  if (fchmod(fd, 0600) != 0) error = errno;
  if (error == 0 && !write_all(fd, bytes)) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(path.c_str());
    fail_write("No se pudo escribir " + path, error);
  }
  return true;
}

bool file_names_ignore_case() { return false; }

SameFile::SameFile(const std::string& path) {
  struct stat info {};
  if (!path.empty() && stat(path.c_str(), &info) == 0)
    identity_.emplace(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
}

bool SameFile::operator()(const std::string& other) const {
  struct stat info {};
  return identity_ && stat(other.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == identity_->first &&
         static_cast<std::uint64_t>(info.st_ino) == identity_->second;
}

bool others_may_access(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0;
}

namespace {

int open_new(const std::string& path) {
  // O_NOFOLLOW as well: O_EXCL already refuses a link, this says so twice.
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

std::string fresh_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}());
  return std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000);
}

}  // namespace

NewFile NewFile::create_exclusive(const std::string& path) {
  int fd = open_new(path);
  if (fd < 0) fail_write("No se pudo crear " + path, errno);
  return NewFile(fd, path);
}

NewFile NewFile::create_beside(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::string name = path + "." + fresh_suffix() + ".part";
    int fd = open_new(name);
    if (fd >= 0) return NewFile(fd, name);
    if (errno != EEXIST || attempt == 100) fail_write("No se pudo crear " + name, errno);
  }
}

NewFile NewFile::scratch(const std::string& folder) {
  const std::string base = (folder.empty() ? std::string(".") : folder) + "/.quelvar";
  NewFile file = create_beside(base);
  // Unlinked at once: nothing is left behind whatever happens next.
  unlink(file.path_.c_str());
  return file;
}

std::optional<NewFile> NewFile::open_kept(const std::string& path) {
  // O_NONBLOCK: opening a planted FIFO or device must not wait.
  return adopt_kept(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), path);
}

std::optional<NewFile> NewFile::adopt_kept(int fd, std::string path) {
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // A second name could be a hard link to a file outside the game folder.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != geteuid() ||
      lseek(fd, 0, SEEK_END) != info.st_size) {
    ::close(fd);
    return std::nullopt;
  }
  NewFile file(fd, std::move(path));
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

NewFile::NewFile(NewFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)), size_(other.size_) {
  other.fd_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

void NewFile::write(std::string_view bytes) {
  if (fd_ < 0 || !write_all(fd_, bytes)) fail_write("No se puede escribir " + path_, fd_ < 0 ? EBADF : errno);
  size_ += bytes.size();
}

std::size_t read_at_native(std::intptr_t file, std::uint64_t offset, char* buffer, std::size_t n,
                           const std::string& path) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = pread(static_cast<int>(file), buffer + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("No se puede leer " + path + ": " + reason(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t NewFile::read_at(std::uint64_t offset, char* buffer, std::size_t n) const {
  return read_at_native(fd_, offset, buffer, n, path_);
}

void NewFile::start_write_back() noexcept {
  if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void NewFile::truncate() {
  if (fd_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
    fail_write("No se puede escribir " + path_, fd_ < 0 ? EBADF : errno);
  size_ = 0;
}

void NewFile::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail_write("No se puede escribir " + path_, errno);
}

void NewFile::rename_to(const std::string& target) {
  int error = 0;
  if (::close(fd_) != 0) error = errno;
  fd_ = -1;
  if (error == 0 && rename(path_.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(path_.c_str());
    fail_write("No se pudo escribir " + target, error);
  }
}

}  // namespace quelvar::platform
