#include "release_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

namespace {

std::runtime_error refused(int at, const std::string& part, int error, const std::string& shown) {
  const std::string why = why_not_opened(at, part, error);
  if (why == "a symbolic link, not followed") return std::runtime_error(shown + ": a symbolic link, not followed");
  if (why.starts_with("not a folder")) return std::runtime_error(shown + " is not a folder");
  return std::runtime_error("cannot open " + shown + ": " + why);
}

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Fd open_folder(int at, const std::string& name, bool create, const std::string& shown) {
  Fd folder(::openat(at, ".", FOLDER_FLAGS));
  if (!folder) throw std::runtime_error("cannot open " + shown + ": " + std::strerror(errno));
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t cut = name.find('/', start);
    if (cut == std::string::npos) cut = name.size();
    const std::string part = name.substr(start, cut - start);
    start = cut + 1;
    if (part.empty() || part == "." || part == "..")
      throw std::runtime_error("not a name inside the release: " + shown);
    Fd next(::openat(folder.get(), part.c_str(), FOLDER_FLAGS));
    // Another worker may make the same folder at once: EEXIST is fine.
    if (!next && errno == ENOENT && create && (::mkdirat(folder.get(), part.c_str(), 0755) == 0 || errno == EEXIST))
      next = Fd(::openat(folder.get(), part.c_str(), FOLDER_FLAGS));
    if (!next) throw refused(folder.get(), part, errno, shown);
    folder = std::move(next);
  }
  return folder;
}

bool folder_exists(int at, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("cannot look at " + shown + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) throw std::runtime_error(shown + ": a symbolic link, not followed");
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(shown + " is not a folder");
  return true;
}

std::vector<std::string> folder_names(int at) {
  std::vector<std::string> names;
  const int copy = ::openat(at, ".", FOLDER_FLAGS);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

namespace {

// Empties the folder open as `folder`: files and links unlinked, folders
// emptied the same way from their own descriptor, then removed.
void empty_folder(int folder, const std::string& shown) {
  for (const std::string& name : folder_names(folder)) {
    Fd inner(::openat(folder, name.c_str(), FOLDER_FLAGS));
    if (inner) {
      empty_folder(inner.get(), shown + "/" + name);
      if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot remove " + shown + "/" + name + ": " + std::strerror(errno));
    } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw std::runtime_error("cannot remove " + shown + "/" + name + ": " + std::strerror(errno));
    }
  }
}

}  // namespace

void remove_folder(int at, const std::string& name, const std::string& shown) {
  Fd folder(::openat(at, name.c_str(), FOLDER_FLAGS));
  if (!folder) {
    if (errno == ENOENT) return;
    throw refused(at, name, errno, shown);
  }
  empty_folder(folder.get(), shown);
  // A link swapped in meanwhile is not removed: AT_REMOVEDIR takes folders only.
  if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove " + shown + ": " + std::strerror(errno));
}

void require_held(int at, const std::string& name, int held, const std::string& shown) {
  struct stat now {
  }, was{};
  if (::fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(held, &was) != 0 ||
      !S_ISDIR(now.st_mode) || now.st_dev != was.st_dev || now.st_ino != was.st_ino)
    throw std::runtime_error(shown + " was replaced while publish wrote into it");
}

Fd create_file(int at, const std::string& name, const std::string& shown) {
  Fd file(::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) {
    if (errno == EEXIST) {
      struct stat st {};
      if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw std::runtime_error(shown + ": a symbolic link, not followed");
    }
    throw std::runtime_error("cannot write " + shown + ": " + std::strerror(errno));
  }
  return file;
}

void write_all(int fd, const char* bytes, std::size_t size, const std::string& shown) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write " + shown + ": " + std::strerror(errno));
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_file_at(int at, const std::string& name, std::string_view bytes, const std::string& shown) {
  // Two workers may write one chunk index at once: each its own temporary.
  static std::atomic<unsigned> serial{0};
  const std::string temporary =
      name + "." + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1)) + ".tmp";
  {
    const Fd file = create_file(at, temporary, shown);
    try {
      write_all(file.get(), bytes.data(), bytes.size(), shown);
    } catch (...) {
      ::unlinkat(at, temporary.c_str(), 0);
      throw;
    }
  }
  if (::renameat(at, temporary.c_str(), at, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(at, temporary.c_str(), 0);
    throw std::runtime_error("cannot write " + shown + ": " + std::strerror(error));
  }
}

void link_file_at(int fd, int at, const std::string& name, const std::string& shown) {
  // The open file itself, whatever its name has become meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    // A file that lost its last name (renamed over) cannot get a new one.
    if (errno == ENOENT) throw std::runtime_error("replaced while publish read it");
    throw std::runtime_error("cannot link " + shown + ": " + std::strerror(errno));
  }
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
