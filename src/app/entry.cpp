#include "app/entry.h"

#include <filesystem>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace quelvar {

std::string get_game_dir() { return fs::path(platform::executable_path()).parent_path().string(); }

}  // namespace quelvar
