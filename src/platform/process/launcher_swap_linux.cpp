#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/files/files.h"
#include "platform/process/launcher_swap.h"

extern char** environ;

namespace quelvar::platform {

namespace {

std::string reason(int error) { return std::strerror(error); }

}  // namespace

LauncherPlatform launcher_platform() { return LauncherPlatform::linux; }

NewLauncherFile::NewLauncherFile(const std::string& folder, std::string_view name_prefix) {
  const std::string prefix = folder + "/" + std::string(name_prefix);
  int error = EEXIST;
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    path_ = prefix + random_name_suffix();
    // Owner only until it is complete and checked.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd >= 0) {
      handle_ = fd;
      return;
    }
    error = errno;
  }
  throw_write_error("No se puede crear " + path_, static_cast<unsigned long>(error));
}

NewLauncherFile::~NewLauncherFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  if (!placed_) unlink(path_.c_str());
}

void NewLauncherFile::append(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_write_error("No se puede escribir " + path_, static_cast<unsigned long>(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::int64_t NewLauncherFile::read_back(const std::function<void(std::string_view)>& on_piece) const {
  const int fd = static_cast<int>(handle_);
  std::string buffer(1 << 20, '\0');
  std::int64_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("No se puede leer " + path_ + ": " + reason(errno));
    if (n == 0) return offset;
    on_piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
}

void NewLauncherFile::put_in_place(const std::string& launcher_path) {
  const int fd = static_cast<int>(handle_);
  if (fchmod(fd, 0755) != 0 || fsync(fd) != 0)
    throw_write_error("No se puede preparar " + path_, static_cast<unsigned long>(errno));
  // The name must still lead to the file that was checked: whatever else
  // stands there now is never what lands.
  struct stat ours {}, named {};
  if (fstat(fd, &ours) != 0 || lstat(path_.c_str(), &named) != 0 || ours.st_dev != named.st_dev ||
      ours.st_ino != named.st_ino)
    throw std::runtime_error("El launcher descargado fue sustituido antes de instalarlo");
  // A running executable may be renamed over: the old process keeps its own
  // image, and the name leads to the new file at once.
  if (rename(path_.c_str(), launcher_path.c_str()) != 0)
    throw std::runtime_error("No se puede sustituir " + launcher_path + ": " + reason(errno));
  placed_ = true;
  // Nothing may hold it open for writing, or it cannot be started (ETXTBSY).
  close(fd);
  handle_ = -1;
}

void start_new_launcher(const std::string& launcher_path) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Its own session: no terminal, and it outlives this launcher.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(launcher_path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, launcher_path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("No se pudo iniciar el nuevo launcher: " + reason(rc));
}

}  // namespace quelvar::platform
