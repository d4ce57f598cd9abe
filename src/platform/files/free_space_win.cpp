#include <windows.h>

#include "platform/files/free_space.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

std::optional<std::uint64_t> free_space(const std::string& folder) {
  ULARGE_INTEGER available{};
  // A share's name (\\server\share) is taken only with a closing separator.
  std::wstring wide = widen(folder);
  if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
  // The bytes available to the caller: a disk quota is taken off.
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace quelvar::platform
