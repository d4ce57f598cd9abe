#include <windows.h>

#include <cstring>

#include "platform/file_stamp.h"
#include "platform/support_win.h"

namespace quelvar::platform {

namespace {

std::int64_t nanoseconds(std::int64_t hundreds) { return hundreds * 100; }

// FAT and exFAT keep no change time; NTFS and ReFS do.
bool keeps_change_time(HANDLE file) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return false;
  return std::wcscmp(name, L"NTFS") == 0 || std::wcscmp(name, L"ReFS") == 0;
}

}  // namespace

const std::string_view FILE_STAMP_KIND = "windows-fileid";

std::optional<FileStamp> file_stamp(const std::string& path) {
  // Read access, as the digest needs: a file another program locked gives no
  // stamp, so it is read (and fails) just as without one.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FileStamp stamp;
  FILE_BASIC_INFO basic{};
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  bool ok = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && GetFileSizeEx(file, &size) &&
            GetFileInformationByHandle(file, &info) && keeps_change_time(file);
  if (ok) {
    stamp.size = static_cast<std::uint64_t>(size.QuadPart);
    stamp.modified_ns = nanoseconds(basic.LastWriteTime.QuadPart);
    stamp.changed_ns = nanoseconds(basic.ChangeTime.QuadPart);
    // The 128-bit id where the file system has one (ReFS needs it); the
    // 64-bit index otherwise.
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
      stamp.volume = id.VolumeSerialNumber;
      std::memcpy(&stamp.id_high, id.FileId.Identifier, 8);
      std::memcpy(&stamp.id_low, id.FileId.Identifier + 8, 8);
    } else {
      stamp.volume = info.dwVolumeSerialNumber;
      stamp.id_low = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    // Without a change time nothing would reveal a write whose time was set
    // back.
    ok = basic.ChangeTime.QuadPart != 0;
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return stamp;
}

std::int64_t file_time_now_ns() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return nanoseconds(
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
}

}  // namespace quelvar::platform
