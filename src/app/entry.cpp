#include "app/entry.h"

#include <filesystem>

#include "build_config.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace quelvar {

std::string get_game_dir() { return fs::path(platform::executable_path()).parent_path().string(); }

std::optional<std::string> find_page() {
  const fs::path candidates[] = {fs::path(get_game_dir()) / "ui" / "index.html",
                                 fs::path(build::SHARE_DIR) / "ui" / "index.html"};
  for (const auto& page : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(page, ec)) return fs::absolute(page, ec).string();
  }
  return std::nullopt;
}

}  // namespace quelvar
