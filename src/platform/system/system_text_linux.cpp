#include "platform/system/system_text.h"
#include "util/text.h"

namespace quelvar::platform {

std::string from_system_text(std::string_view bytes) { return util::drop_invalid_utf8(bytes); }

}  // namespace quelvar::platform
