#include "app/entry.h"

#include <filesystem>

#include "platform/process/process.h"
#include "util/path.h"

namespace fs = std::filesystem;

namespace quelvar {

std::string get_game_dir() { return util::path_text(util::to_path(platform::executable_path()).parent_path()); }

}  // namespace quelvar
