#include "publish_aliases.h"

#include <algorithm>
#include <map>

#include "patch/list/download_plan.h"

namespace quelvar::tools {

namespace {

constexpr std::string_view TEMP_SUFFIX = ".tmp";

}  // namespace

std::vector<AliasPair> find_aliases(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string> files;    // key -> first name with it
  std::map<std::string, std::string> folders;  // key -> a file inside
  std::vector<AliasPair> pairs;
  for (const std::string& name : names) {
    const std::string key = patch::alias_key(name, true);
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
