#include <windows.h>

#include <stdexcept>

#include "platform/files/files.h"
#include "platform/files/lock.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

FileLock::FileLock(const std::string& path) : path_(path) {
  // Not inherited by programs started later (no SECURITY_ATTRIBUTES), and a
  // link planted under the name is opened itself, not followed. Shared for
  // delete, so the holder may remove the name before it lets go.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_write_error("No se puede abrir " + path, GetLastError());
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    CloseHandle(file);
    return;
  }
  // The holder before us removes the name before letting go: a lock taken on
  // a file whose name now leads elsewhere is no lock.
  HANDLE again = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const auto ours = identity_of(static_cast<void*>(file));
  const bool same = again != INVALID_HANDLE_VALUE && ours && ours == identity_of(static_cast<void*>(again));
  if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  if (!same) {
    CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (handle_ < 0) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Removed through the held handle while still locked: the name goes with
  // the lock.
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
  CloseHandle(file);
  handle_ = -1;
}

}  // namespace quelvar::platform
