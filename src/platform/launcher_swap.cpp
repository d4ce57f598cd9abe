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

static std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string posix_replace_script(std::string_view launcher_path, std::string_view new_path) {
  const std::string launcher = sh_quote(launcher_path), fresh = sh_quote(new_path);
  return "#!/bin/sh\n"
         "sleep 2\n"
         "chmod 755 " + fresh + " && mv -f " + fresh + " " + launcher + "\n"
         + launcher + " </dev/null >/dev/null 2>&1 &\n"
         "rm -f \"$0\"\n";
}

}  // namespace quelvar::platform
