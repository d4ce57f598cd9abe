// parse_version on arbitrary bytes: never fails, never NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patch/list/update_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const double v = quelvar::patch::parse_version_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (std::isnan(v)) std::abort();
  return 0;
}
