// Process entry helpers shared by the two front ends.
#pragma once

#include <optional>
#include <string>

namespace quelvar {

// The folder that holds the running executable; never the current directory.
std::string get_game_dir();

// The page "ui/index.html": next to the executable first, then in the
// installed share folder. nullopt when neither exists.
std::optional<std::string> find_page();

}  // namespace quelvar
