#include "patch/server_files/server_files.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "net/https.h"
#include "platform/files/files.h"
#include "util/path.h"

namespace fs = std::filesystem;

namespace quelvar::patch {

std::int64_t download_file(const net::Server& server, const std::string& url, const std::string& dest,
                           const net::DownloadLimits& limits, int timeout) {
  const fs::path folder = util::to_path(dest).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("No se pudo crear la carpeta " + util::path_text(folder) + ": " + ec.message());
  }
  return net::get_to_file(server, url, util::to_path(dest), timeout, limits);
}

void promote_version(const std::string& game_dir) {
  const fs::path dir = util::to_path(game_dir);
  const std::string temp = util::path_text(dir / util::to_path(LOCAL_TEMP_VERSION));
  platform::copy_file_keep_times(temp, util::path_text(dir / util::to_path(LOCAL_VERSION)));
  std::error_code ignored;
  fs::remove(util::to_path(temp), ignored);
}

}  // namespace quelvar::patch
