// Plain text files in the system's own encoding: the ANSI code page on
// Windows, where the version files are written so, UTF-8 on Linux.
#pragma once

#include <string>
#include <string_view>

namespace quelvar::platform {

// `bytes` in the system's code page as UTF-8; bytes that do not decode are
// dropped.
std::string from_system_text(std::string_view bytes);

}  // namespace quelvar::platform
