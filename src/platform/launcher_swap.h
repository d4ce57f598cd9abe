// Replacing the running launcher: the script that swaps the executables once
// the launcher has exited, and starting it. The script texts are pure
// functions so both platforms' texts are tested everywhere.
#pragma once

#include <string>
#include <string_view>

namespace quelvar::platform {

// The six-line Windows command script (CR LF line ends). "%" in a path is
// doubled, or the command interpreter would expand it.
std::string windows_replace_script(std::string_view launcher_path, std::string_view new_path);

// The POSIX sh equivalent: waits 2 s, moves the new file onto the launcher's
// name, starts it detached and deletes itself. Paths are single-quoted, so
// blanks, quotes, "$", "&", "%" and non-ASCII letters pass unchanged.
std::string posix_replace_script(std::string_view launcher_path, std::string_view new_path);

// This platform's file names: the server's launcher version file and
// executable, the downloaded new launcher and the script, in the game folder.
struct LauncherSwapNames {
  std::string_view remote_version;
  std::string_view remote_executable;
  std::string_view new_file;
  std::string_view script_file;
};
LauncherSwapNames launcher_swap_names();

// This platform's script for the swap.
std::string replace_script(std::string_view launcher_path, std::string_view new_path);

// Starts the script detached from the launcher: a new session, no terminal,
// output discarded, not waited for. Throws when it cannot be started.
void start_replace_script(const std::string& script_path);

}  // namespace quelvar::platform
