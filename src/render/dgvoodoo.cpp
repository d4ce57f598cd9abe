#include "render/dgvoodoo.h"

#include <filesystem>

#include "app/settings.h"
#include "platform/files/files.h"
#include "util/path.h"

namespace fs = std::filesystem;

namespace quelvar::render {

namespace {

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

bool is_dgvoodoo_available(const std::string& game_dir) {
  const fs::path storage = util::to_path(game_dir) / util::to_path(DGVOODOO_DIR);
  if (!is_folder(storage)) return false;
  for (auto dll : DGVOODOO_DLLS)
    if (present(storage / util::to_path(dll))) return true;
  return false;
}

bool deploy_dgvoodoo(const std::string& game_dir, const std::string& mode) {
  const fs::path dir = util::to_path(game_dir);
  const fs::path storage = dir / util::to_path(DGVOODOO_DIR);
  if (!is_folder(storage)) return false;
  int copied = 0;
  for (auto dll : DGVOODOO_DLLS) {
    if (!present(storage / util::to_path(dll))) continue;
    platform::copy_file_keep_times(util::path_text(storage / util::to_path(dll)),
                                   util::path_text(dir / util::to_path(dll)));
    ++copied;
  }
  const fs::path conf = storage / util::to_path(mode == "ULTRA" ? DGVOODOO_CONF_ULTRA : DGVOODOO_CONF);
  if (present(conf))
    platform::copy_file_keep_times(util::path_text(conf), util::path_text(dir / util::to_path(DGVOODOO_CONF)));
  return copied > 0;
}

void undeploy_dgvoodoo(const std::string& game_dir) {
  const fs::path dir = util::to_path(game_dir);
  for (auto name : {DGVOODOO_DLLS[0], DGVOODOO_DLLS[1], DGVOODOO_CONF}) {
    std::error_code ec;
    fs::remove(dir / util::to_path(name), ec);  // a file held open stays; the next is tried
  }
}

}  // namespace quelvar::render
