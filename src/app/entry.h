// Process entry helpers shared by the two front ends.
#pragma once

#include <string>

namespace quelvar {

// The folder that holds the running executable; never the current directory.
std::string get_game_dir();

}  // namespace quelvar
