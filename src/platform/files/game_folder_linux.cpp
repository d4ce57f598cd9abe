#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/files/game_folder_os.h"

namespace quelvar::platform {

namespace {

// FAT keeps no change time: Linux shows the modification time in its place.
constexpr long MSDOS_MAGIC = 0x4d44;
constexpr long EXFAT_MAGIC = 0x2011BAB0;

// O_PATH: a folder is a place to open names in, read permission or not.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string reason(int error) { return std::strerror(error); }

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

int fd_of(const GameFolder::Held& folder) { return static_cast<int>(folder.handle); }

bool keeps_change_time(int fd) {
  struct statfs info {};
  return fstatfs(fd, &info) == 0 && static_cast<long>(info.f_type) != MSDOS_MAGIC &&
         static_cast<long>(info.f_type) != EXFAT_MAGIC;
}

FileLook look_of(const struct stat& st, bool keeps) {
  FileLook look;
  if (!S_ISREG(st.st_mode)) {
    look.kind = FileLook::Other;
    return look;
  }
  look.kind = FileLook::Regular;
  look.size = static_cast<std::uint64_t>(st.st_size);
  if (keeps) {
    FileStamp& stamp = look.stamp.emplace();
    stamp.size = look.size;
    stamp.modified_ns = nanoseconds(st.st_mtim);
    stamp.changed_ns = nanoseconds(st.st_ctim);
    stamp.volume = static_cast<std::uint64_t>(st.st_dev);
    stamp.id_low = static_cast<std::uint64_t>(st.st_ino);
  }
  return look;
}

std::string fresh_name(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}());
  return base + "." + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000) + ".part";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

GameFolder::Held::~Held() {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

namespace game_folder_os {

std::shared_ptr<GameFolder::Held> open_root(const std::string& path) {
  // Links followed here only: the game folder may live on another disk.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("No se pudo abrir la carpeta del juego " + path + ": " + reason(errno));
  auto held = std::make_shared<GameFolder::Held>();
  held->handle = fd;
  held->system_path = path;
  held->keeps_change_time = keeps_change_time(fd);
  return held;
}

Step open_folder(const std::shared_ptr<GameFolder::Held>& parent, const std::string& name, bool create,
                 std::shared_ptr<GameFolder::Held>& out) {
  const int at = fd_of(*parent);
  int fd = openat(at, name.c_str(), FOLDER_FLAGS);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
      throw_write_error("No se pudo crear la carpeta " + parent->shown + (parent->shown.empty() ? "" : "/") + name,
                        static_cast<unsigned long>(errno));
    }
    fd = openat(at, name.c_str(), FOLDER_FLAGS);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return Step::Missing;
    struct stat st {};
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return Step::Link;
      if (!S_ISDIR(st.st_mode)) return Step::NotFolder;
    }
    throw std::runtime_error("No se pudo abrir la carpeta " + parent->shown + (parent->shown.empty() ? "" : "/") +
                             name + ": " + reason(error));
  }
  out = std::make_shared<GameFolder::Held>();
  out->handle = fd;
  out->system_path = parent->system_path + "/" + name;
  // One folder's kind is its parent's unless it is a mount point of its own.
  struct stat mine {};
  struct stat above {};
  const bool same_volume = fstat(fd, &mine) == 0 && fstat(at, &above) == 0 && mine.st_dev == above.st_dev;
  out->keeps_change_time = same_volume ? parent->keeps_change_time : keeps_change_time(fd);
  return Step::Opened;
}

FileLook look(const GameFolder::Held& folder, const std::string& leaf) {
  struct stat st {};
  if (fstatat(fd_of(folder), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return look_of(st, folder.keeps_change_time);
}

std::optional<GameFileReader> open_read(const GameFolder::Held& folder, const std::string& leaf,
                                        const std::string& shown) {
  // O_NONBLOCK: a planted FIFO must not hold the pass up.
  const int fd = openat(fd_of(folder), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  GameFileReader reader(fd, shown, folder.keeps_change_time);
  reader.keep_opened_stamp(look_of(st, folder.keeps_change_time).stamp);
  return reader;
}

NewFile create_exclusive(const GameFolder::Held& folder, const std::string& leaf, const std::string& shown) {
  const int fd = openat(fd_of(folder), leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw_write_error("No se pudo crear " + shown, static_cast<unsigned long>(errno));
  return NewFile::adopt(fd, shown, 0);
}

std::optional<NewFile> open_kept(const GameFolder::Held& folder, const std::string& leaf, const std::string& shown) {
  return NewFile::adopt_kept(
      openat(fd_of(folder), leaf.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), shown);
}

NewFile scratch(const GameFolder::Held& folder, const std::string& shown_folder) {
  for (int attempt = 0;; ++attempt) {
    const std::string name = fresh_name(".quelvar");
    const int fd = openat(fd_of(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Unlinked at once: nothing is left behind whatever happens next.
      unlinkat(fd_of(folder), name.c_str(), 0);
      return NewFile::adopt(fd, shown_folder + "/" + name, 0);
    }
    if (errno != EEXIST || attempt == 100)
      throw_write_error("No se pudo crear " + shown_folder + "/" + name, static_cast<unsigned long>(errno));
  }
}

void write_atomic(const GameFolder::Held& folder, const std::string& leaf, const std::string& shown,
                  std::string_view bytes) {
  const int at = fd_of(folder);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = fresh_name(leaf);
    fd = openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw_write_error("No se pudo escribir " + shown, static_cast<unsigned long>(errno));
  int error = write_all(fd, bytes) ? 0 : errno;
  // Flushed before the rename, so a crash cannot leave the name on an empty file.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && renameat(at, temp.c_str(), at, leaf.c_str()) != 0) error = errno;
  if (error != 0) {
    unlinkat(at, temp.c_str(), 0);
    throw_write_error("No se pudo escribir " + shown, static_cast<unsigned long>(error));
  }
}

void place(const GameFolder::Held& folder, const std::string& from, const std::string& to, const std::string& shown) {
  // rename replaces a link at `to` itself, never what it points to.
  if (renameat(fd_of(folder), from.c_str(), fd_of(folder), to.c_str()) != 0)
    throw std::runtime_error("No se pudo sustituir " + shown + ": " + reason(errno));
}

void remove(const GameFolder::Held& folder, const std::string& leaf) noexcept {
  unlinkat(fd_of(folder), leaf.c_str(), 0);
}

void close_handle(std::intptr_t handle) noexcept {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace game_folder_os

std::size_t GameFileReader::read(char* buffer, std::size_t n) {
  opened_stamp_.reset();
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    throw std::runtime_error("No se puede leer " + path_ + ": " + reason(errno));
  }
}

std::size_t GameFileReader::read_at(std::uint64_t offset, char* buffer, std::size_t n) const {
  return read_at_native(handle_, offset, buffer, n, path_);
}

std::optional<FileStamp> GameFileReader::stamp() const {
  if (opened_stamp_) {
    const std::optional<FileStamp> stamp = *opened_stamp_;
    opened_stamp_.reset();
    return stamp;
  }
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return look_of(st, keeps_change_time_).stamp;
}

std::uint64_t GameFileReader::size() const {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace quelvar::platform
