// Where the tests meet the platform: shell command texts for the adapter
// query's stand-ins, the stand-in programs built beside the tests, process
// ids and file times. Every platform choice of the tests lives here.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/command.h"
#include "platform/process/process.h"
#include "util/path.h"

#ifdef _WIN32  // ---- Windows --------------------------------------------------
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// aclapi.h after windows.h: it needs its types.
#include <aclapi.h>

#include "platform/process/spawn.h"
#include "platform/win32/support_win.h"
#else  // ---- Linux ------------------------------------------------------------
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace quelvar::testing {

// A stand-in program built into the tests' folder (tests/helpers).
inline std::filesystem::path stand_in_program(std::string_view name) {
  std::string file(name);
#ifdef _WIN32
  file += ".exe";
#endif
  return util::to_path(platform::executable_path()).parent_path() / util::to_path(file);
}

// One of the programs, built in the folder above the tests'.
inline std::filesystem::path built_program(std::string_view name) {
  std::string file(name);
#ifdef _WIN32
  file += ".exe";
#endif
  return util::to_path(platform::executable_path()).parent_path().parent_path() / util::to_path(file);
}

// The name a stand-in game client takes when copied as another program.
inline std::string program_file_name(std::string_view stem) {
#ifdef _WIN32
  return std::string(stem) + ".exe";
#else
  return std::string(stem);
#endif
}

// A command line for the platform's shell (run_shell_query) that runs
// `program` with `args`, each passed as it is; with `error_file`, standard
// error goes there and standard input is empty.
inline std::string shell_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& error_file = {}) {
#ifdef _WIN32
  // cmd /c drops the first and the last quote of a line that begins with one:
  // a pair around the whole line keeps the program's own quotes.
  std::string line = platform::windows_command_line(util::path_text(program), args);
  if (!error_file.empty()) line += " 2>\"" + util::path_text(error_file) + "\" <NUL";
  return "\"" + line + "\"";
#else
  auto quoted = [](const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string line = quoted(util::path_text(program));
  for (const auto& arg : args) line += " " + quoted(arg);
  if (!error_file.empty()) line += " 2>" + quoted(util::path_text(error_file)) + " </dev/null";
  return line;
#endif
}

inline std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

// A time limit for stand-in queries that are meant to finish: generous, as a
// process start under wine on a busy machine can take seconds.
inline constexpr std::chrono::milliseconds STAND_IN_LIMIT{10000};

// A query that prints exactly `bytes`, waits `pause`, then exits with `code`.
inline std::string printing_query(std::string_view bytes, int code = 0,
                                  std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  return shell_command(stand_in_program("stand_in_query"),
                       {"print", hex(bytes), std::to_string(code), std::to_string(pause.count())});
}

// A query that creates `mark` and prints only the header.
inline std::string marking_query(const std::filesystem::path& mark) {
  return shell_command(stand_in_program("stand_in_query"), {"touch", util::path_text(mark)});
}

// A query whose program the shell cannot find.
inline std::string missing_tool_query() {
#ifdef _WIN32
  return "no-such-management-tool-here 2>NUL";
#else
  return "no-such-management-tool-here 2>/dev/null";
#endif
}

// The primary screen's size as the system itself gives it, where any thread
// may ask (Windows: the display's current mode, in physical pixels); nullopt
// where only the window knows it (Linux: GTK answers on its own thread).
inline std::optional<std::pair<int, int>> system_screen_size() {
#ifdef _WIN32
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return std::nullopt;
  return std::make_pair(static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight));
#else
  return std::nullopt;
#endif
}

// What run_shell_query reports when the shell has exited but a process it
// left behind still holds the output open: Linux reads until the output ends,
// so the limit ends the whole group; Windows waits for cmd alone, then ends
// what is left of cmd's job.
inline constexpr auto ORPHAN_HOLDING_THE_OUTPUT_ENDS_AS =
#ifdef _WIN32
    platform::CommandResult::Status::finished;
#else
    platform::CommandResult::Status::timed_out;
#endif

// Standard output that passes bytes as they are (Windows' C runtime turns
// LF into CR LF in its default text mode).
inline void binary_standard_output() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// Starts `program` with `args`, inheriting this process's standard output,
// and returns its process id (0 when it could not start). Not waited for.
inline long start_inheriting_child(const std::string& program, std::initializer_list<std::string> args) {
#ifdef _WIN32
  std::wstring line = platform::widen(platform::windows_command_line(program, std::vector<std::string>(args)));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(platform::widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process))
    return 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(process.dwProcessId);
#else
  std::vector<std::string> all{program};
  all.insert(all.end(), args);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
#endif
}

// Whether the process `id` has ended.
inline bool process_gone(long id) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return true;
  const bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
#else
  return kill(static_cast<pid_t>(id), 0) != 0;
#endif
}

// A file's access and modification times in nanoseconds since 1970; the
// values used must be whole multiples of 100 ns, the Windows resolution.
struct FileTimes {
  std::int64_t access_ns = 0;
  std::int64_t write_ns = 0;
  bool operator==(const FileTimes&) const = default;
};

#ifdef _WIN32
namespace detail {
constexpr std::int64_t EPOCH_AS_FILETIME = 116444736000000000;  // 1970 in 100 ns ticks since 1601
inline FILETIME to_filetime(std::int64_t ns) {
  const auto ticks = static_cast<std::uint64_t>(ns / 100 + EPOCH_AS_FILETIME);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
inline std::int64_t from_filetime(const FILETIME& t) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - EPOCH_AS_FILETIME) * 100;
}
inline HANDLE open_for_times(const std::filesystem::path& path, DWORD access) {
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + util::path_text(path));
  return h;
}
}  // namespace detail
#endif

inline void set_file_times(const std::filesystem::path& path, const FileTimes& times) {
#ifdef _WIN32
  HANDLE h = detail::open_for_times(path, FILE_WRITE_ATTRIBUTES);
  const FILETIME access = detail::to_filetime(times.access_ns), write = detail::to_filetime(times.write_ns);
  const BOOL ok = SetFileTime(h, nullptr, &access, &write);
  CloseHandle(h);
#else
  const timespec spec[2] = {{times.access_ns / 1000000000, times.access_ns % 1000000000},
                            {times.write_ns / 1000000000, times.write_ns % 1000000000}};
  const bool ok = utimensat(AT_FDCWD, path.c_str(), spec, 0) == 0;
#endif
  if (!ok) throw std::runtime_error("cannot set the times of " + util::path_text(path));
}

inline FileTimes file_times(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE h = detail::open_for_times(path, FILE_READ_ATTRIBUTES);
  FILETIME access{}, write{};
  const BOOL ok = GetFileTime(h, nullptr, &access, &write);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot read the times of " + util::path_text(path));
  return {detail::from_filetime(access), detail::from_filetime(write)};
#else
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read the times of " + util::path_text(path));
  return {st.st_atim.tv_sec * 1000000000 + st.st_atim.tv_nsec, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

// UTF-8 `text` as the system writes a plain text file: in the ANSI code page
// on Windows (nullopt when that cannot carry it), as it is on Linux.
inline std::optional<std::string> in_system_code_page(std::string_view text) {
#ifdef _WIN32
  // A UTF-8 ANSI code page takes no flag for lost characters.
  if (GetACP() == CP_UTF8) return std::string(text);
  const std::wstring wide = platform::widen(text);
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &lost);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                      nullptr, &lost);
  if (lost || (n == 0 && !text.empty())) return std::nullopt;
  return bytes;
#else
  return std::string(text);
#endif
}

// Whether bytes that are no UTF-8 are dropped from a plain text file (Linux,
// or a UTF-8 ANSI code page), rather than read as letters of Windows' ANSI
// code page.
inline bool system_text_drops_non_utf8() {
#ifdef _WIN32
  return GetACP() == CP_UTF8;
#else
  return true;
#endif
}

// A file holding "left by someone else|" that another account owns, in
// `dir` or beside it; nullopt when this system cannot make one. Linux: given
// to nobody, which takes root. Windows under wine: the one the ctest fixture
// wine_foreign_part gave away on the Linux side, read as another owner's.
inline std::optional<std::string> part_of_another_owner(const std::string& dir) {
#ifdef _WIN32
  (void)dir;
#ifdef QUELVAR_FOREIGN_PART
  const std::wstring name = platform::widen(QUELVAR_FOREIGN_PART);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return std::nullopt;
  HANDLE token = nullptr;
  BYTE user[SECURITY_MAX_SID_SIZE + 64];
  DWORD size = sizeof user;
  bool other = false;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    other = GetTokenInformation(token, TokenUser, user, size, &size) &&
            !EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    CloseHandle(token);
  }
  LocalFree(descriptor);
  if (other) return std::string(QUELVAR_FOREIGN_PART);
#endif
  return std::nullopt;
#else
  const std::string path = dir + "/part.tmp";
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fputs("left by someone else|", out);
    std::fclose(out);
  }
  if (geteuid() != 0 || chown(path.c_str(), 65534, 65534) != 0) return std::nullopt;
  return path;
#endif
}

}  // namespace quelvar::testing
