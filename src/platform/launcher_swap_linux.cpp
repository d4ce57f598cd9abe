#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/settings.h"
#include "platform/launcher_swap.h"

extern char** environ;

namespace quelvar::platform {

LauncherSwapNames launcher_swap_names() {
  return {REMOTE_LAUNCHER_VER_LINUX, REMOTE_LAUNCHER_EXE_LINUX, "Quelvar_new", "_update_launcher.sh"};
}

std::string replace_script(std::string_view launcher_path, std::string_view new_path) {
  return posix_replace_script(launcher_path, new_path);
}

void start_replace_script(const std::string& script_path) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Its own session: no terminal, and it outlives the launcher.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>(script_path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(std::string("No se pudo iniciar el script: ") + std::strerror(rc));
}

}  // namespace quelvar::platform
