#include <windows.h>

#include "platform/free_space.h"
#include "platform/support_win.h"

namespace quelvar::platform {

std::optional<std::uint64_t> free_space(const std::string& folder) {
  ULARGE_INTEGER available{};
  // The bytes available to the caller: a disk quota is taken off.
  if (!GetDiskFreeSpaceExW(widen(folder).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace quelvar::platform
