#include "render/dgvoodoo.h"

#include <filesystem>

#include "app/settings.h"
#include "platform/files.h"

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
  const fs::path storage = fs::path(game_dir) / DGVOODOO_DIR;
  if (!is_folder(storage)) return false;
  for (auto dll : DGVOODOO_DLLS)
    if (present(storage / dll)) return true;
  return false;
}

bool deploy_dgvoodoo(const std::string& game_dir, const std::string& mode) {
  const fs::path dir(game_dir);
  const fs::path storage = dir / DGVOODOO_DIR;
  if (!is_folder(storage)) return false;
  int copied = 0;
  for (auto dll : DGVOODOO_DLLS) {
    if (!present(storage / dll)) continue;
    platform::copy_file_keep_times((storage / dll).string(), (dir / dll).string());
    ++copied;
  }
  const fs::path conf = storage / (mode == "ULTRA" ? DGVOODOO_CONF_ULTRA : DGVOODOO_CONF);
  if (present(conf)) platform::copy_file_keep_times(conf.string(), (dir / DGVOODOO_CONF).string());
  return copied > 0;
}

void undeploy_dgvoodoo(const std::string& game_dir) {
  const fs::path dir(game_dir);
  for (auto name : {DGVOODOO_DLLS[0], DGVOODOO_DLLS[1], DGVOODOO_CONF}) {
    std::error_code ec;
    fs::remove(dir / name, ec);  // a file held open stays; the next is tried
  }
}

}  // namespace quelvar::render
