#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/files/files.h"
#include "platform/user_state/user_state.h"

namespace quelvar::platform {

void make_user_state_folder(const std::string& folder) {
  // Each missing level is made for the owner alone; an existing one is
  // taken as it is (~/.local is the user's own).
  for (std::size_t cut = folder.find('/', 1);; cut = folder.find('/', cut + 1)) {
    const std::string level = folder.substr(0, cut);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("No se pudo crear la carpeta " + level + ": " + std::strerror(errno));
    if (cut == std::string::npos) break;
  }
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    throw std::runtime_error("La carpeta " + folder + " no es una carpeta propia del usuario");
  // One found already made: another user who may write it could plant a
  // record or a key.
  if ((st.st_mode & 022) != 0) throw std::runtime_error("La carpeta " + folder + " pueden modificarla otros usuarios");
}

std::string real_user_state_folder() {
  // The password database, not $HOME: the launcher reads no environment.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
    throw std::runtime_error("No se encontró la carpeta personal del usuario");
  std::string home = found->pw_dir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string folder = (home == "/" ? "" : home) + "/.local/share/quelvar";
  make_user_state_folder(folder);
  return folder;
}

extern const char PATH_SEPARATOR = '/';

std::optional<std::string> read_user_key(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("No se pudo leer la clave " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  std::string key(64, '\0');
  ssize_t got = -1;
  // Another user's file, or one that others may read, is no secret of ours.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
    got = read(fd, key.data(), key.size());
  close(fd);
  if (got < 0) throw std::runtime_error("La clave " + path + " no es un archivo privado del usuario");
  key.resize(static_cast<std::size_t>(got));
  return key;
}

bool create_user_key(const std::string& path, const std::string& key) { return write_new_private_file(path, key); }

std::optional<std::string> folder_identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return "linux " + std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}  // namespace quelvar::platform
