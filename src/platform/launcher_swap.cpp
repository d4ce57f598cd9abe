#include "platform/launcher_swap.h"

namespace quelvar::platform {

std::string windows_replace_script(std::string_view launcher_path, std::string_view new_path) {
  auto escape = [](std::string_view path) {
    std::string out;
    for (char c : path) {
      out += c;
      if (c == '%') out += '%';
    }
    return out;
  };
  const std::string launcher = escape(launcher_path), fresh = escape(new_path);
  return "@echo off\r\n"
         "timeout /t 2 /nobreak >nul\r\n"
         "del \"" + launcher + "\"\r\n"
         "move \"" + fresh + "\" \"" + launcher + "\"\r\n"
         "start \"\" \"" + launcher + "\"\r\n"
         "del \"%~f0\"\r\n";
}

}  // namespace quelvar::platform
