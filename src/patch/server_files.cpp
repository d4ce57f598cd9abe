#include "patch/server_files.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "net/https.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace quelvar::patch {

std::int64_t download_file(const net::Server& server, const std::string& url, const std::string& dest,
                           const net::DownloadLimits& limits, int timeout) {
  const fs::path folder = fs::path(dest).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("No se pudo crear la carpeta " + folder.string() + ": " + ec.message());
  }
  return net::get_to_file(server, url, dest, timeout, limits);
}

void promote_version(const std::string& game_dir) {
  const fs::path dir(game_dir);
  const std::string temp = (dir / LOCAL_TEMP_VERSION).string();
  platform::copy_file_keep_times(temp, (dir / LOCAL_VERSION).string());
  std::error_code ignored;
  fs::remove(temp, ignored);
}

}  // namespace quelvar::patch
