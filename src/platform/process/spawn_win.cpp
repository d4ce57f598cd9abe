#include <windows.h>

#include <stdexcept>

#include "platform/process/spawn.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_of("\\/") != std::string_view::npos) return std::string(name);
  // The system's search: the system folders and PATH (SearchPathW without a
  // folder of its own), ".exe" added when the name has no extension.
  const std::wstring wide = widen(name);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < found.size()) {
      found.resize(n);
      return narrow(found);
    }
    found.resize(n);
  }
}

void spawn_detached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& working_dir) {
  std::optional<std::string> path = find_program(program);
  if (!path) throw std::runtime_error("No se encontró el programa " + program);
  const std::wstring application = widen(*path);
  std::wstring line = widen(windows_command_line(*path, args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Nothing inherited, not waited for: the game lives on its own.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE, nullptr, widen(working_dir).c_str(),
                      &startup, &process))
    throw std::runtime_error("No se pudo iniciar " + *path + ": " + error_text(GetLastError()));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace quelvar::platform
