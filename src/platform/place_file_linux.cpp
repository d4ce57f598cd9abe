#include "platform/place_file.h"

namespace quelvar::platform {

void place_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::filesystem::rename(source, target);
}

}  // namespace quelvar::platform
