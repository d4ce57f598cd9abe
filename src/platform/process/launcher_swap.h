// Replacing the running launcher: the new executable arrives in a file of its
// own, is read back for its check through the same handle, and that file is
// put in place of the launcher. Linux renames it over the running executable;
// Windows, which cannot, leaves the swap to a script once the launcher is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quelvar::platform {

// The swap script's name beside the launcher (WINDOWS_SWAP_NAMES.script_file).
inline constexpr std::string_view WINDOWS_SCRIPT_NAME = "_update_launcher.bat";

// The Windows swap script (CR LF line ends), for paths already in the
// script's code page. It waits, moves the old launcher aside to
// "<launcher>.old", moves the new file in (moving the old one back and
// removing the new one when that fails), starts the launcher in its own
// folder, removes the old file once its process has let go of it, and
// removes itself (WINDOWS_SCRIPT_NAME beside the launcher). A step that
// finds a file still held is tried again for about half a minute. "%" in a
// path is doubled, or the command interpreter would expand it. The programs
// it waits with are named by their path in `system_folder`, since cmd looks
// in its current folder first.
std::string windows_replace_script(std::string_view launcher_path, std::string_view new_path,
                                   std::string_view system_folder);

// Turns one path into bytes of the script's code page, or nullopt when that
// code page cannot carry it.
using ScriptEncoder = std::function<std::optional<std::string>(std::string_view utf8)>;
// The 8.3 short form of a path (UTF-8), or nullopt when it has none.
using ShortForm = std::function<std::optional<std::string>(std::string_view utf8)>;

// A path for the script: `folder` as the code page carries it, else its
// short form, joined by a backslash to `file_name`, which must be carried as
// it is (the swap keeps the launcher's own name). nullopt when it cannot be
// written, and then the self-update cannot go on.
std::optional<std::string> script_path_text(std::string_view folder, std::string_view file_name,
                                            const ScriptEncoder& encode, const ShortForm& short_form);

// The command line that starts the swap script: `interpreter` (the system
// folder's cmd.exe) without AutoRun, the script's path kept whole by "/s"
// and a second pair of quotes, whatever it holds (& ( ) ^ @ | < > blanks).
// A path with "%" is named by its short form when it has one, since cmd
// expands a %NAME% pair that names a variable.
std::string windows_script_command_line(std::string_view interpreter, std::string_view script_path,
                                        const ShortForm& short_form);

// How the swap script's interpreter is created: CREATE_NO_WINDOW alone, so
// it has a console that is never shown, which timeout and ping share.
// DETACHED_PROCESS would cancel it: no console, and a window of its own
// flashing for each of them.
inline constexpr std::uint32_t WINDOWS_SCRIPT_CREATION_FLAGS = 0x08000000;

// Which launcher this build is: each fetches its own files from the server
// and swaps itself its own way (a rename on Linux, a script on Windows).
enum class LauncherPlatform { linux, windows };
LauncherPlatform launcher_platform();

// 24 random hexadecimal digits: the unique part of a new launcher's name.
std::string random_name_suffix();

// The new launcher while it arrives and is checked. Created exclusively under
// a fresh name (`name_prefix` and a random suffix) in `folder`: never an
// existing file, never through a link. Removed when destroyed unless it was
// put in place.
class NewLauncherFile {
 public:
  // Throws std::runtime_error when no such file can be created.
  NewLauncherFile(const std::string& folder, std::string_view name_prefix);
  ~NewLauncherFile();
  NewLauncherFile(const NewLauncherFile&) = delete;
  NewLauncherFile& operator=(const NewLauncherFile&) = delete;

  const std::string& path() const { return path_; }
  // Throws std::runtime_error when the bytes cannot be written.
  void append(std::string_view bytes);
  // Hands the whole content, from its start, to `on_piece`, read through the
  // handle it was written with. Returns the bytes read; throws when it cannot.
  std::int64_t read_back(const std::function<void(std::string_view)>& on_piece) const;
  // Puts this very file in the place of the launcher at `launcher_path`,
  // executable. Throws, leaving the launcher as it was, when the file's name
  // no longer leads to the file that was written and read back. On Windows,
  // where a running program cannot be replaced, it writes the swap script
  // beside the launcher instead (throwing, with nothing written, when a path
  // cannot be written in it); start_new_launcher then starts that script.
  void put_in_place(const std::string& launcher_path);

 private:
  std::string path_;
  std::intptr_t handle_ = -1;
  bool placed_ = false;
};

// Starts the launcher at `launcher_path` (once put in place) detached from
// this one: its own session, no terminal, output discarded, not waited for.
// On Windows it starts the swap script instead (windows_script_command_line,
// in the system folder), which starts the launcher once this one has ended.
// Throws when it cannot be started.
void start_new_launcher(const std::string& launcher_path);

}  // namespace quelvar::platform
