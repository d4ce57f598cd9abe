// The start-up check, run once per page load on its own thread.
//
// Threads: one check at a time (`checking_`); it holds server_files_mutex
// while it uses tempversion.dat and UpdateList.dat, and releases it before
// handing over to an update run on the same thread.
#include <chrono>
#include <filesystem>

#include "app/api.h"
#include "app/settings.h"
#include "app/space_check.h"
#include "patch/list/update_list.h"
#include "patch/server_files/host_set.h"
#include "patch/server_files/server_files.h"
#include "patch/trust/release_check.h"
#include "patch/verify/verify_cache.h"
#include "platform/files/files.h"
#include "platform/files/lock.h"
#include "selfupdate/self_update.h"
#include "util/path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar {

void Api::init_launcher() {
  // A page reload calls this again; one check at a time is enough.
  if (checking_.exchange(true)) return;
  _log("◉ Conectando a " + server.host + "...", "highlight");
  _set_status("Conectando al servidor...", "working");
  try {
    _start_background([this] {
      struct Done {
        Api* api;
        ~Done() { api->checking_.store(false); }
      } done{this};
      _init_thread();
    });
  } catch (...) {
    checking_.store(false);
    throw;
  }
}

void Api::_check_launcher_update() {
  try {
    // Held until the launcher is replaced or the check is done, so two
    // launchers in one folder never replace the executable at once.
    platform::FileLock lock = selfupdate::lock_self_update(game_dir);
    if (!lock.held()) {
      _log("  Otra instancia del launcher está comprobando su actualización; se omite", "warn");
      return;
    }
    auto offer = selfupdate::check_self_update(server, game_dir);
    if (!offer.newer) return;
    if (launcher_update == LauncherUpdate::report_only) {
      _log("⬆ Nueva versión del launcher: v" + offer.version + " (actualice con el launcher)", "warn");
      return;
    }
    _log("⬆ Nueva versión del launcher: v" + offer.version, "warn");
    _set_status("Actualizando launcher...", "working");
    try {
      selfupdate::do_self_update(server, game_dir, offer.version, lock, page);
    } catch (const std::exception& e) {
      // Refused or failed: said, and the check goes on with this launcher.
      _log(std::string("⚠ No se pudo actualizar el launcher: ") + e.what(), "warn");
    }
  } catch (const platform::NotWritable&) {
    throw;  // nothing the check writes would fare better
  } catch (...) {
    // A failed self-update check never stops the check.
  }
}

void Api::_init_thread() {
  const auto path = [this](std::string_view name) {
    return util::path_text(util::to_path(game_dir) / util::to_path(name));
  };

  try {
    _check_launcher_update();
  } catch (const platform::NotWritable& e) {
    _end_not_writable(e);
    return;
  }

  bool holds_flag = false;
  std::unique_lock server_files(server_files_mutex);
  // A host set aside here stays aside for the run this check hands over to.
  patch::HostSet hosts(
      server, [this](const std::string& host, const std::string& reason) { _log_host_set_aside(host, reason); });
  try {
    _set_status("Descargando versión...", "working");
    checked_release_.reset();
    patch::ServerRelease release;  // the version file and its host: the list comes from there too
    try {
      release = patch::fetch_version_file(hosts, game_dir);
    } catch (const platform::DiskFull&) {
      throw;
    } catch (const platform::NotWritable&) {
      throw;
    } catch (const std::exception& e) {
      _set_status("Error de conexión", "error");
      _log("✗ No se pudo conectar: " + util::first_chars(e.what(), 80), "error");
      _set_versions(util::fixed(patch::parse_version(path(LOCAL_VERSION)), 2), "—");
      return;
    }

    const double local_version = patch::parse_version(path(LOCAL_VERSION));
    const double server_version = patch::parse_version_text(release.version_file);
    _set_versions(util::fixed(local_version, 2), util::fixed(server_version, 2));
    _log("  versión local: " + util::fixed(local_version, 2) + " | Servidor: " + util::fixed(server_version, 2));

    _set_status("Descargando lista de parches...", "working");
    std::vector<patch::UpdateEntry> entries = patch::load_release_entries(
        hosts, game_dir, release, &accepted_release_, [this](const std::string& text) { _log_release_warning(text); });
    // Another host's release: its own version.
    if (patch::parse_version_text(release.version_file) != server_version)
      _set_versions(util::fixed(local_version, 2), util::fixed(patch::parse_version_text(release.version_file), 2));
    checked_release_ = release;
    _log("  " + std::to_string(entries.size()) + " archivos en la lista de parches");
    if (entries.empty()) {
      _set_status("Lista vacía", "error");
      return;
    }

    _set_status("Verificando archivos...", "working");
    _log("⟳ Verificando " + std::to_string(entries.size()) + " archivos...", "highlight");
    const auto started = std::chrono::steady_clock::now();
    auto pass = patch::verify_entries_cached(
        entries, game_dir, [this](std::int64_t current, std::int64_t total) { _set_verify_progress(current, total); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    _log("  " + std::to_string(pass.verified) + " archivos verificados OK (" + util::fixed(seconds, 1) + "s)",
         "success");
    _log("  " + std::to_string(pass.to_download.size()) + " archivos necesitan descarga");
    _hide_progress();

    if (pass.to_download.empty()) {
      patch::promote_version(game_dir, release.version_file);
      _remember_release();
      _set_status("✓ Todos los archivos están al día", "ok");
      _log("✓ Todos los archivos están al día", "success");
      _enable_play();
      return;
    }

    // A run the page started holds the flag: it takes care of the files.
    if (!_take_updating()) return;
    holds_flag = true;
    _set_status(std::to_string(pass.to_download.size()) + " archivos necesitan actualización", "working");
    _log("⟳ Iniciando descarga automática...", "highlight");
    std::error_code ec;
    fs::remove(util::to_path(path(LOCAL_TEMP_VERSION)), ec);

    server_files.unlock();
    holds_flag = false;  // _run_update releases it from here on
    _run_update(false, &pass.to_download, &hosts);
  } catch (const platform::NotWritable& e) {
    if (holds_flag) _release_updating();
    _end_not_writable(e);
  } catch (const patch::FutureRelease& e) {
    if (holds_flag) _release_updating();
    _end_future_release(e);
  } catch (const platform::DiskFull&) {
    if (holds_flag) _release_updating();
    // Not even the server's small files fit.
    const std::string text = space_message(0, game_dir);
    _set_status(text, "error");
    _log("✗ " + text, "error");
  } catch (const std::exception& e) {
    if (holds_flag) _release_updating();
    _set_status("Error: " + util::first_chars(e.what(), 60), "error");
    _log(std::string("✗ Error: ") + e.what(), "error");
  } catch (...) {
    if (holds_flag) _release_updating();
    _set_status("Error: error inesperado", "error");
    _log("✗ Error: error inesperado", "error");
  }
}

}  // namespace quelvar
