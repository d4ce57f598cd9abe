#include <windows.h>
// After windows.h: it needs its types.
#include <winioctl.h>

#include <cstring>

#include "platform/files/file_stamp.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

namespace {

// Windows counts hundreds of nanoseconds from 1601, which in nanoseconds
// overflows 64 bits; from 1970 they fit until 2262.
constexpr std::int64_t HUNDREDS_1601_TO_1970 = 116'444'736'000'000'000;

std::int64_t nanoseconds(std::int64_t hundreds) { return (hundreds - HUNDREDS_1601_TO_1970) * 100; }

// FAT and exFAT keep no change time; NTFS and ReFS do.
bool keeps_change_time(HANDLE file) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return false;
  return std::wcscmp(name, L"NTFS") == 0 || std::wcscmp(name, L"ReFS") == 0;
}

// The file's last update sequence number; 0 where the volume keeps no change
// journal or the call is not known (FAT, a network share, wine).
std::int64_t usn_of(HANDLE file) {
  // A USN record: length (4 bytes), major and minor version (2 + 2), the
  // file's and its folder's references (8 + 8 in version 2, 16 + 16 in
  // version 3), then the USN.
  alignas(8) BYTE buffer[1024];
  DWORD returned = 0;
  if (!DeviceIoControl(file, FSCTL_READ_FILE_USN_DATA, nullptr, 0, buffer, sizeof buffer, &returned, nullptr) ||
      returned < 8)
    return 0;
  WORD major = 0;
  std::memcpy(&major, buffer + 4, sizeof major);
  const std::size_t at = major == 2 ? 24 : major == 3 ? 40 : 0;
  std::int64_t usn = 0;
  if (at == 0 || returned < at + sizeof usn) return 0;
  std::memcpy(&usn, buffer + at, sizeof usn);
  return usn;
}

// FileInternalInformation: the 64-bit index NTFS keeps for the file.
std::optional<std::uint64_t> index_of(HANDLE file) {
  using Query = LONG(WINAPI*)(HANDLE, void* status, void* out, ULONG size, int kind);
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  constexpr int FILE_INTERNAL_INFORMATION = 6;
  struct {
    void* pointer;
    ULONG_PTR information;
  } status{};
  LARGE_INTEGER index{};
  if (query != nullptr && query(file, &status, &index, sizeof index, FILE_INTERNAL_INFORMATION) >= 0)
    return static_cast<std::uint64_t>(index.QuadPart);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace

const std::string_view FILE_STAMP_KIND = "windows-fileid-usn";

std::optional<FileStamp> file_stamp_of(std::intptr_t handle, bool keeps_change_time) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  if (!keeps_change_time) return std::nullopt;
  FileStamp stamp;
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return std::nullopt;
  stamp.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  // Both times as read through the handle: where no USN shows a change,
  // they are all there is.
  stamp.modified_ns = nanoseconds(basic.LastWriteTime.QuadPart);
  stamp.changed_ns = nanoseconds(basic.ChangeTime.QuadPart);
  // The file's index on its volume. The volume itself is the game folder's:
  // a file under it on another volume would sit behind a mount point, which
  // is a link never followed. (Asking for the volume, or for the 128-bit id
  // that carries it, costs milliseconds per file under wine.)
  const auto index = index_of(file);
  if (!index) return std::nullopt;
  stamp.id_low = *index;
  stamp.usn = usn_of(file);
  // Without a change time nothing would reveal a write whose time was set
  // back.
  if (basic.ChangeTime.QuadPart == 0) return std::nullopt;
  return stamp;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  // Read access, as the digest needs: a file another program locked gives no
  // stamp, so it is read (and fails) just as without one.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  auto stamp = file_stamp_of(reinterpret_cast<std::intptr_t>(file), keeps_change_time(file));
  CloseHandle(file);
  return stamp;
}

std::int64_t file_time_now_ns() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return nanoseconds(
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
}

}  // namespace quelvar::platform
