#include <windows.h>

#include "platform/system/sysinfo.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

std::optional<std::uint64_t> total_physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // A call that fails leaves the total at 0, which the probe reads as 0 GiB.
  GlobalMemoryStatusEx(&status);
  return status.ullTotalPhys;
}

std::optional<int> logical_processor_count() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return static_cast<int>(count);
}

std::optional<std::string> processor_description() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS || type != REG_SZ) {
    RegCloseKey(key);
    return status == ERROR_FILE_NOT_FOUND ? std::optional<std::string>(std::string()) : std::nullopt;
  }
  std::wstring name(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(name.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  name.resize(size / sizeof(wchar_t));
  while (!name.empty() && name.back() == L'\0') name.pop_back();
  // The registry pads some processors' names with blanks.
  const auto first = name.find_first_not_of(L' ');
  const auto last = name.find_last_not_of(L' ');
  return first == std::wstring::npos ? std::string() : narrow(name.substr(first, last - first + 1));
}

}  // namespace quelvar::platform
