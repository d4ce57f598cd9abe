#include <sys/statvfs.h>

#include "platform/files/free_space.h"

namespace quelvar::platform {

std::optional<std::uint64_t> free_space(const std::string& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail leaves out the blocks kept for the superuser.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace quelvar::platform
