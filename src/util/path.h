// The one crossing between UTF-8 text and filesystem paths. Text inside the
// launcher is UTF-8; mingw's std::filesystem::path takes a std::string byte by
// byte in the ANSI code page, so every conversion goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelvar::util {

std::filesystem::path to_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);
// With "/" between the parts on every platform, as names travel in lists.
std::string generic_path_text(const std::filesystem::path& path);

}  // namespace quelvar::util
