#include <windows.h>

#include <random>
#include <stdexcept>

#include "platform/files/files.h"
#include "platform/process/launcher_swap.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool same_file(HANDLE a, HANDLE b) {
  const auto x = identity_of(static_cast<void*>(a));
  return x && x == identity_of(static_cast<void*>(b));
}

// cmd reads a batch file in the console's OEM code page, not the ANSI one.
std::optional<std::string> to_oem(std::string_view utf8) {
  const std::wstring wide = widen(utf8);
  if (wide.empty()) return std::string();
  const UINT page = GetOEMCP();
  // No best fit: "ő" written as "o" would name another file.
  const bool utf8_page = page == CP_UTF8;
  BOOL defaulted = FALSE;
  const int size = static_cast<int>(wide.size());
  const DWORD flags = utf8_page ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n =
      WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, utf8_page ? nullptr : &defaulted);
  if (n <= 0 || defaulted) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(page, flags, wide.data(), size, out.data(), n, nullptr, utf8_page ? nullptr : &defaulted);
  if (defaulted) return std::nullopt;
  return out;
}

std::optional<std::wstring> short_path(const std::wstring& path) {
  const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  const DWORD got = GetShortPathNameW(path.c_str(), out.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  out.resize(got);
  return out;
}

std::optional<std::string> short_form(std::string_view utf8) {
  auto path = short_path(widen(utf8));
  if (!path) return std::nullopt;
  return narrow(*path);
}

std::wstring folder_of(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring name_of(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string script_path_of(const std::string& launcher_path) {
  return narrow(folder_of(widen(launcher_path))) + "\\" + std::string(WINDOWS_SCRIPT_NAME);
}

// The system folder (System32), where cmd and the programs the script runs
// lie; empty when the system does not say.
std::wstring system_folder() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(folder, n);
}

static_assert(WINDOWS_SCRIPT_CREATION_FLAGS == CREATE_NO_WINDOW);

}  // namespace

LauncherPlatform launcher_platform() { return LauncherPlatform::windows; }

NewLauncherFile::NewLauncherFile(const std::string& folder, std::string_view name_prefix) {
  const std::string prefix = folder + "\\" + std::string(name_prefix);
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 16 && error == ERROR_FILE_EXISTS; ++attempt) {
    path_ = prefix + random_name_suffix();
    // Not shared for writing or deleting: while this launcher lives, nothing
    // else can change or swap the file it checks.
    HANDLE file = CreateFileW(widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      return;
    }
    error = GetLastError();
  }
  throw_write_error("No se puede crear " + path_, error);
}

NewLauncherFile::~NewLauncherFile() {
  // Once placed, the handle stays open until the process ends, so the file
  // stays as checked until the script moves it.
  if (placed_) return;
  if (handle_ >= 0) CloseHandle(handle_of(handle_));
  DeleteFileW(widen(path_).c_str());
}

void NewLauncherFile::append(std::string_view bytes) {
  HANDLE file = handle_of(handle_);
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(file, end, nullptr, FILE_END))
    throw std::runtime_error("No se puede escribir " + path_ + ": " + error_text(GetLastError()));
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
      throw_write_error("No se puede escribir " + path_, GetLastError());
    bytes.remove_prefix(written);
  }
}

std::int64_t NewLauncherFile::read_back(const std::function<void(std::string_view)>& on_piece) const {
  HANDLE file = handle_of(handle_);
  std::string buffer(1 << 20, '\0');
  std::int64_t offset = 0;
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return offset;
      throw std::runtime_error("No se puede leer " + path_ + ": " + error_text(GetLastError()));
    }
    if (got == 0) return offset;
    on_piece(std::string_view(buffer.data(), got));
    offset += got;
  }
}

void NewLauncherFile::put_in_place(const std::string& launcher_path) {
  HANDLE file = handle_of(handle_);
  if (!FlushFileBuffers(file)) throw_write_error("No se puede preparar " + path_, GetLastError());
  // The name must still lead to the file that was checked.
  HANDLE named = CreateFileW(widen(path_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const bool same = named != INVALID_HANDLE_VALUE && same_file(file, named);
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  if (!same) throw std::runtime_error("El launcher descargado fue sustituido antes de instalarlo");

  // Every path in the script is checked before anything is written.
  const std::wstring launcher = widen(launcher_path), fresh = widen(path_);
  const auto launcher_text =
      script_path_text(narrow(folder_of(launcher)), narrow(name_of(launcher)), to_oem, short_form);
  const auto fresh_text = script_path_text(narrow(folder_of(fresh)), narrow(name_of(fresh)), to_oem, short_form);
  if (!launcher_text || !fresh_text)
    throw std::runtime_error("La ruta del launcher no se puede escribir en el script de actualización: " +
                             launcher_path);
  const std::wstring system = system_folder();
  const auto system_text =
      system.empty() ? std::nullopt
                     : script_path_text(narrow(folder_of(system)), narrow(name_of(system)), to_oem, short_form);
  if (!system_text)
    throw std::runtime_error("La carpeta del sistema no se puede escribir en el script de actualización: " +
                             narrow(system));
  write_file_atomic(script_path_of(launcher_path), windows_replace_script(*launcher_text, *fresh_text, *system_text));
  placed_ = true;
}

void start_new_launcher(const std::string& launcher_path) {
  const std::wstring system = system_folder();
  if (system.empty()) throw std::runtime_error("No se encuentra el intérprete de órdenes");
  const std::wstring cmd = system + L"\\cmd.exe";
  std::wstring line = widen(windows_script_command_line(narrow(cmd), script_path_of(launcher_path), short_form));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Started in the system folder: cmd looks for a command in its current
  // folder first, and the game folder may hold anything.
  if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, WINDOWS_SCRIPT_CREATION_FLAGS, nullptr,
                      system.c_str(), &startup, &process))
    throw std::runtime_error("No se pudo iniciar el nuevo launcher: " + error_text(GetLastError()));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace quelvar::platform
