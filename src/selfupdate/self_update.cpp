// Threads: runs on the start-up check's thread; the process ends from there.
#include "selfupdate/self_update.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/settings.h"
#include "patch/server_files.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/launcher_swap.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar::selfupdate {

namespace {

constexpr int CHECK_TIMEOUT = 3;
constexpr int DOWNLOAD_TIMEOUT = 60;

std::string read_all(const fs::path& path) {
  auto bytes = platform::read_file(path.string());
  if (!bytes) throw std::runtime_error("No se puede leer " + path.string());
  return std::move(*bytes);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::string parse_launcher_version(const std::string& path) {
  try {
    return std::string(util::trim(util::drop_invalid_utf8(read_all(path))));
  } catch (...) {
    return "0";
  }
}

bool is_newer_version(std::string_view server_text, std::string_view own_text) {
  // Character codes as unsigned bytes, like a plain ordinal comparison.
  auto to_bytes = [](std::string_view s) {
    return std::basic_string_view<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  return server_text != own_text && to_bytes(server_text).compare(to_bytes(own_text)) > 0;
}

Offer check_self_update(const net::Server& server, const std::string& game_dir) {
  const Offer none{false, std::string(LAUNCHER_VERSION)};
  try {
    const fs::path temp = fs::path(game_dir) / "temp_launcher_ver.dat";
    patch::download_file(server, server.base() + std::string(platform::launcher_swap_names().remote_version),
                         temp.string(), patch::LAUNCHER_VERSION_LIMITS, CHECK_TIMEOUT);
    std::string text = parse_launcher_version(temp.string());
    remove_quietly(temp);
    if (is_newer_version(text, LAUNCHER_VERSION)) return Offer{true, text};
  } catch (...) {
  }
  return none;
}

void do_self_update(const net::Server& server, const std::string& game_dir, const bridge::Page& page) {
  // No key, no trust: an unsigned launcher is never started.
  auto key = platform::base64_decode(server.update_public_key);
  if (!key || key->size() != 32) throw std::runtime_error("Actualización del launcher rechazada: sin clave de firma");

  const auto names = platform::launcher_swap_names();
  const std::string launcher_path = platform::executable_path();
  const fs::path new_path = fs::path(game_dir) / names.new_file;
  const fs::path signature_path = fs::path(game_dir) / (std::string(names.new_file) + ".sig");
  const std::string remote = server.base() + std::string(names.remote_executable);

  patch::download_file(server, remote, new_path.string(), patch::LAUNCHER_LIMITS, DOWNLOAD_TIMEOUT);
  bool authentic = false;
  try {
    patch::download_file(server, remote + ".sig", signature_path.string(), patch::SIGNATURE_LIMITS,
                         DOWNLOAD_TIMEOUT);
    auto signature = platform::base64_decode(util::trim(read_all(signature_path)));
    authentic = signature && platform::ed25519_verify(*key, read_all(new_path), *signature);
  } catch (...) {
  }
  remove_quietly(signature_path);
  if (!authentic) {
    remove_quietly(new_path);
    throw std::runtime_error("Actualización del launcher rechazada: firma no válida");
  }

  const fs::path script_path = fs::path(game_dir) / names.script_file;
  {
    std::ofstream script(script_path, std::ios::binary | std::ios::trunc);
    script << platform::replace_script(launcher_path, new_path.string());
    script.close();
    if (!script) throw std::runtime_error("No se puede escribir " + script_path.string());
  }
  platform::start_replace_script(script_path.string());
  if (bridge::Window* window = page.window()) {
    try {
      window->close();
    } catch (...) {
    }
  }
  platform::exit_now(0);
}

}  // namespace quelvar::selfupdate
