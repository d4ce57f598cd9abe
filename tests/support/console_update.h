// This build's quelvar-console running `update` on a game folder against a
// test server, in the background, for a test that kills it part-way.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace quelvar::testing {

inline std::string console_path() { return std::string(QUELVAR_BINARY_DIR) + "/quelvar-console"; }

// Its process id; what it prints goes nowhere. Throws when it cannot start.
inline pid_t start_console_update(const std::string& game_dir, const std::string& host, const std::string& ca_file) {
  const std::string console = console_path();
  const char* argv[] = {console.c_str(), "--game-dir",    game_dir.c_str(), "--host", host.c_str(),
                        "--ca-file",     ca_file.c_str(), "update",         nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, console.c_str(), &quiet, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) throw std::runtime_error("cannot start quelvar-console");
  return pid;
}

}  // namespace quelvar::testing
