// Release files that would land on one file in a player's game folder: the
// Windows folder ignores case, and the launcher writes NAME.tmp while it
// downloads NAME. The launcher cannot tell such rows apart, so publish
// refuses them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar::tools {

struct AliasPair {
  std::string first, second;  // release names, "/" separated
  std::string why;
};

// Every pair of `names` (release files, "/" separated) that would share a
// path in the game folder: one file under both names, a file where the other
// needs a folder, or a file where the other's temporary file goes.
std::vector<AliasPair> find_aliases(std::vector<std::string> names);

}  // namespace quelvar::tools
