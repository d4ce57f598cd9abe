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

namespace {

// Set by tests before a check starts and cleared after it ends.
std::function<void(const std::string&)> read_hook;

}  // namespace

std::string read_server_file(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) throw std::runtime_error("No se pudo leer " + path);
  if (read_hook) read_hook(path);
  return std::move(*bytes);
}

void set_server_file_read_hook_for_tests(std::function<void(const std::string& path)> hook) {
  read_hook = std::move(hook);
}

void promote_version(const std::string& game_dir, std::string_view version_file) {
  const fs::path dir = util::to_path(game_dir);
  const std::string temp = util::path_text(dir / util::to_path(LOCAL_TEMP_VERSION));
  // Only tempversion.dat's times and mode are taken, never its bytes again.
  platform::write_file_keep_times(temp, util::path_text(dir / util::to_path(LOCAL_VERSION)), version_file);
  std::error_code ignored;
  fs::remove(util::to_path(temp), ignored);
}

void promote_version(const std::string& game_dir) {
  const std::string temp = util::path_text(util::to_path(game_dir) / util::to_path(LOCAL_TEMP_VERSION));
  promote_version(game_dir, read_server_file(temp));
}

}  // namespace quelvar::patch
