#include <windows.h>

#include <cstdio>

#include "platform/process/process.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

std::string executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    // Truncated: long paths need a larger buffer.
    path.resize(path.size() * 2);
  }
  // Started through an 8.3 short name (the swap script may do that), the
  // game folder is still named as the player sees it.
  std::wstring full(path.size() + 1, L'\0');
  const DWORD n = GetLongPathNameW(path.c_str(), full.data(), static_cast<DWORD>(full.size()));
  if (n > full.size()) {
    full.resize(n);
    if (GetLongPathNameW(path.c_str(), full.data(), n) != n - 1) return narrow(path);
    full.resize(n - 1);
    return narrow(full);
  }
  if (n == 0) return narrow(path);
  full.resize(n);
  return narrow(full);
}

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // ExitProcess would run DLL detach code while other threads still hold
  // locks; TerminateProcess ends everything at once, as _exit does.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace quelvar::platform
