#include "publish_aliases.h"

#include <algorithm>
#include <map>

namespace quelvar::tools {

namespace {

constexpr std::string_view TEMP_SUFFIX = ".tmp";

// Lower case of the letters Windows folds in the scripts game files are
// named in; any other code point stays as it is.
char32_t lower(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c == 0x178) return 0xFF;
  // Dotted and dotless i (U+0130, U+0131) fold to other letters: left alone.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c + (c & 1);
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

std::string lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1) {
      out += static_cast<char>(lower(b));
      ++i;
      continue;
    }
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const char32_t l = lower(c);
    if (l == c) {
      out.append(text.substr(i, n));
    } else {  // a folded letter is below U+0800: two bytes, as its capital
      out += static_cast<char>(0xC0 | (l >> 6));
      out += static_cast<char>(0x80 | (l & 0x3F));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string game_folder_key(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += lower_utf8(part);
    }
    start = end + 1;
  }
  return key;
}

std::vector<AliasPair> find_aliases(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string> files;    // key -> first name with it
  std::map<std::string, std::string> folders;  // key -> a file inside
  std::vector<AliasPair> pairs;
  for (const std::string& name : names) {
    const std::string key = game_folder_key(name);
    const auto [it, fresh] = files.emplace(key, name);
    if (!fresh) pairs.push_back({it->second, name, "one file in the game folder"});
    for (std::size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1))
      folders.emplace(key.substr(0, cut), name);
  }
  for (const auto& [key, name] : files) {
    if (auto folder = folders.find(key); folder != folders.end())
      pairs.push_back({name, folder->second, "a file where the other needs a folder"});
    const std::string temp = key + std::string(TEMP_SUFFIX);
    if (auto file = files.find(temp); file != files.end())
      pairs.push_back({name, file->second, "the second is where the launcher downloads the first"});
    if (auto folder = folders.find(temp); folder != folders.end())
      pairs.push_back({name, folder->second, "the launcher downloads the first where the second needs a folder"});
  }
  return pairs;
}

}  // namespace quelvar::tools
