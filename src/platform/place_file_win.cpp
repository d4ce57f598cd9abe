#include <system_error>

#include "platform/place_file.h"
#include "platform/support_win.h"

namespace quelvar::platform {

void place_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  const std::uint32_t error = replace_file(source.native(), target.native());
  if (error == 0) return;
  const std::string name = narrow(target.native());
  const std::string why = is_sharing_error(error) ? "está en uso por otro programa" : error_text(error);
  throw std::filesystem::filesystem_error("No se pudo sustituir " + name + ": " + why, source, target,
                                          std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace quelvar::platform
