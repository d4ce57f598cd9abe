// Threads: runs on the start-up check's thread; the process ends from there.
#include "selfupdate/self_update.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/settings.h"
#include "net/https.h"
#include "patch/server_files/server_files.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "platform/files/files.h"
#include "platform/process/launcher_swap.h"
#include "platform/process/process.h"
#include "platform/system/system_text.h"
#include "selfupdate/launcher_file.h"
#include "util/path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar::selfupdate {

namespace {

constexpr int CHECK_TIMEOUT = 3;
constexpr int DOWNLOAD_TIMEOUT = 60;

// Keeps the version marker in every executable that can update itself.
[[gnu::used]] const char* const version_marker = build::LAUNCHER_VERSION_MARKER;

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// A trickle of bytes passes every single wait: the whole download has a
// deadline as well.
bool past(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() > deadline; }

std::chrono::steady_clock::time_point deadline_of(const net::DownloadLimits& limits) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(limits.deadline_seconds);
}

// GETs `name` from the patch folder, handing its body to `sink` within
// `limits`. An encoded body is refused: it would not be the signed bytes.
void fetch(net::Connection& connection, const net::Server& server, const std::string& name,
           const net::DownloadLimits& limits, const std::function<void(std::string_view)>& sink) {
  const std::string target = std::string(PATCH_PATH) + name;
  const auto deadline = deadline_of(limits);
  long refused_status = 0;
  bool late = false;
  // Rethrown as it was: a full disk is told as such.
  std::exception_ptr write_error;
  auto on_piece = [&](const net::Response& head, std::string_view piece) {
    if (!is_success(head.status) || !head.content_encoding.empty()) {
      refused_status = head.status;
      return false;
    }
    if (past(deadline)) return !(late = true);
    try {
      sink(piece);
    } catch (const std::exception&) {
      write_error = std::current_exception();
      return false;
    }
    return true;
  };
  net::Response head;
  try {
    head = connection.get(target, {}, static_cast<std::size_t>(limits.max_bytes), on_piece);
  } catch (const net::TransferError&) {
    if (write_error) std::rethrow_exception(write_error);
    if (late) throw std::runtime_error("Tiempo agotado descargando " + server.base() + name);
    if (refused_status != 0 && !is_success(refused_status))
      throw net::HttpStatusError(refused_status, server.base() + name);
    if (refused_status != 0) throw std::runtime_error("Codificación no admitida para " + server.base() + name);
    throw;
  }
  if (!is_success(head.status)) throw net::HttpStatusError(head.status, server.base() + name);
}

}  // namespace

std::string parse_launcher_version(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return "0";
  return std::string(util::trim(platform::from_system_text(*bytes)));
}

bool is_newer_version(std::string_view server_text, std::string_view own_text) {
  // Character codes as unsigned bytes, like a plain ordinal comparison.
  auto to_bytes = [](std::string_view s) {
    return std::basic_string_view<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  return server_text != own_text && to_bytes(server_text).compare(to_bytes(own_text)) > 0;
}

LauncherSwapNames launcher_swap_names() {
  return platform::launcher_platform() == platform::LauncherPlatform::windows ? WINDOWS_SWAP_NAMES : LINUX_SWAP_NAMES;
}

platform::FileLock lock_self_update(const std::string& game_dir) {
  return platform::FileLock(util::path_text(util::to_path(game_dir) / util::to_path(launcher_swap_names().lock_file)));
}

Offer check_self_update(const net::Server& server, const std::string& game_dir) {
  const Offer none{false, std::string(LAUNCHER_VERSION)};
  try {
    const auto names = launcher_swap_names();
    const fs::path temp = util::to_path(game_dir) / util::to_path(names.version_temp);
    patch::download_file(server, server.base() + std::string(names.remote_version), util::path_text(temp),
                         patch::LAUNCHER_VERSION_LIMITS, CHECK_TIMEOUT);
    std::string text = parse_launcher_version(util::path_text(temp));
    remove_quietly(temp);
    if (is_newer_version(text, LAUNCHER_VERSION)) return Offer{true, text};
  } catch (const platform::NotWritable&) {
    throw;
  } catch (...) {
  }
  return none;
}

void do_self_update(const net::Server& server, const std::string& game_dir, const std::string& version,
                    platform::FileLock& lock, const bridge::Page& page) {
  // No key, no trust: an unsigned launcher is never started. A key that is
  // none is a build's fault, said rather than skipped.
  const auto valid = [](const std::string& text) {
    const auto key = platform::base64_decode(text);
    return key && key->size() == 32;
  };
  if (server.update_public_keys.empty() ||
      !std::all_of(server.update_public_keys.begin(), server.update_public_keys.end(), valid))
    throw std::runtime_error("Actualización del launcher rechazada: sin clave de firma");
  // Never back to an older or the same launcher, whatever the server says.
  if (!is_newer_version(version, LAUNCHER_VERSION))
    throw std::runtime_error("Actualización del launcher rechazada: v" + version + " no es más nueva");

  const auto names = launcher_swap_names();
  const std::string launcher_path = platform::executable_path();
  const std::string remote(names.remote_executable);

  platform::NewLauncherFile file(game_dir, names.new_file_prefix);
  net::Connection connection(server, DOWNLOAD_TIMEOUT);
  fetch(connection, server, remote, patch::LAUNCHER_LIMITS, [&file](std::string_view piece) { file.append(piece); });
  std::string signature;
  fetch(connection, server, remote + std::string(PLATFORM_SIGNATURE_SUFFIX), patch::SIGNATURE_LIMITS,
        [&signature](std::string_view piece) { signature.append(piece); });

  // The bytes checked are the bytes of this open file, read back, not
  // whatever a name leads to.
  platform::Sha512 digest;
  std::string head;
  VersionMarks marks;
  file.read_back([&](std::string_view piece) {
    digest.update(piece);
    head.append(piece.substr(0, EXECUTABLE_HEAD_BYTES - std::min(head.size(), EXECUTABLE_HEAD_BYTES)));
    marks.feed(piece);
  });
  marks.finish();
  const platform::LauncherPlatform own = platform::launcher_platform();
  if (!is_authentic(server.update_public_keys, platform_signed_message(platform_name(own), version, digest.digest()),
                    signature))
    throw std::runtime_error("Actualización del launcher rechazada: firma no válida");
  // A signed file of the other platform would never start again.
  if (executable_platform(head) != own)
    throw std::runtime_error("Actualización del launcher rechazada: no es un ejecutable de " +
                             std::string(platform_label(own)));
  // A build of another version would replace itself again at every start.
  if (!marks.only(version))
    throw std::runtime_error("Actualización del launcher rechazada: el ejecutable no está marcado como v" + version);

  file.put_in_place(launcher_path);
  // The update is done: a launcher started from here on may check again.
  lock.release();
  platform::start_new_launcher(launcher_path);
  if (bridge::Window* window = page.window()) {
    try {
      window->close();
    } catch (...) {
    }
  }
  platform::exit_now(0);
}

}  // namespace quelvar::selfupdate
