// The update and repair run.
//
// Threads: the run thread owns the run's state; transfer workers share
// `done`, `failed`, `errors`, the per-file log line and the speed sampler
// under `lock` (which is Api::speed_mutex, the run's lock); a full disk is
// told to the workers by the atomic `disk_full`. No lock is held
// while the page is called, except for the per-file log line, which must
// reach the page in the order of the counts. The workers also share the
// run's HostSet, which guards itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/api.h"
#include "app/settings.h"
#include "app/space_check.h"
#include "patch/list/download_plan.h"
#include "patch/list/update_list.h"
#include "patch/server_files/host_set.h"
#include "patch/server_files/server_files.h"
#include "patch/transfer/run_progress.h"
#include "patch/transfer/transfer.h"
#include "patch/trust/release_check.h"
#include "patch/verify/verify_cache.h"
#include "platform/files/files.h"
#include "util/path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar {

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string version_text(double version) { return util::fixed(version, 2); }

// How a failed transfer shows in the log, after "✗ ".
std::string failure_text(const patch::TransferResult& result) {
  return (result.reason.empty() ? result.name : result.reason) +
         (result.disk_full ? ": " + std::string(platform::DISK_FULL_REASON) : "");
}

// How a file in place shows in the log, after "✓ ": one built from its old
// version says how much of it was fetched.
std::string done_text(const patch::TransferResult& result, const patch::UpdateEntry& entry) {
  if (result.delta_received < 0) return result.name;
  return result.name + " (" + patch::delta_text(result.delta_received, entry.size) + ")";
}

std::string in_game_dir(const std::string& game_dir, std::string_view name) {
  return util::path_text(util::to_path(game_dir) / util::to_path(name));
}

}  // namespace

void Api::do_update() {
  if (!_take_updating()) return;
  try {
    _start_background([this] { _run_update(false); });
  } catch (...) {
    _release_updating();
  }
}

void Api::do_repair() {
  if (!_take_updating()) return;
  try {
    _start_background([this] { _run_update(true); });
  } catch (...) {
    _release_updating();
  }
}

void Api::_run_update(bool force_repair, const std::vector<patch::UpdateEntry>* pre_verified_list,
                      patch::HostSet* check_hosts) {
  // Released on every way out, an unexpected one included.
  struct FlagRelease {
    Api* api;
    ~FlagRelease() { api->_release_updating(); }
  } release{this};

  bytes_downloaded.store(0);
  {
    std::lock_guard lock(speed_mutex);
    speed_samples.clear();
  }
  // Like any failed run: the version stays, PLAY stays off.
  auto end_on_full_disk = [this](std::uint64_t missing) {
    const std::string text = space_message(missing, game_dir);
    _set_status(text, "error");
    _log("✗ " + text, "error");
  };
  try {
    _set_status("Conectando al servidor...", "working");
    _log("⟳ Conectando a " + server.host + "...", "highlight");
    // A start-up check may be using the same server files right now.
    std::unique_lock server_files(server_files_mutex);

    std::optional<patch::HostSet> own_hosts;
    if (check_hosts == nullptr)
      own_hosts.emplace(
          server, [this](const std::string& host, const std::string& reason) { _log_host_set_aside(host, reason); });
    patch::HostSet& hosts = check_hosts != nullptr ? *check_hosts : *own_hosts;
    // Handed the check's list: the version file comes from the host of that
    // list, so the pair stays one release even without a release key.
    const bool handed = pre_verified_list != nullptr && !force_repair;
    const bool from_check_host = handed && checked_release_.has_value();
    patch::ServerRelease release;
    try {
      release = from_check_host ? patch::fetch_version_file(checked_release_->host, game_dir)
                                : patch::fetch_version_file(hosts, game_dir);
    } catch (const platform::DiskFull&) {
      throw;
    } catch (const platform::NotWritable&) {
      throw;
    } catch (const std::exception& e) {
      _set_status("Error de conexión", "error");
      _log("✗ No se pudo conectar: " + util::first_chars(e.what(), 80), "error");
      return;
    }

    const double local_version = patch::parse_version(in_game_dir(game_dir, LOCAL_VERSION));
    double server_version = patch::parse_version_text(release.version_file);
    _set_versions(version_text(local_version), version_text(server_version));

    std::vector<patch::UpdateEntry> to_download;
    if (handed) {
      // The check accepted the list; the version file fetched again must be
      // the one its statement names.
      if (!server.release_public_keys.empty()) {
        if (!accepted_release_) throw std::runtime_error("Publicación sin firmar");
        patch::check_version_file(*accepted_release_, release.version_file);
      }
      to_download = *pre_verified_list;
      _log("  " + std::to_string(to_download.size()) + " archivos pendientes (verificación previa)");
    } else {
      std::vector<patch::UpdateEntry> entries =
          patch::load_release_entries(hosts, game_dir, release, &accepted_release_,
                                      [this](const std::string& text) { _log_release_warning(text); });
      server_version = patch::parse_version_text(release.version_file);
      _log("  " + std::to_string(entries.size()) + " archivos en la lista de parches");
      if (entries.empty()) {
        _set_status("Lista de archivos vacía", "error");
        return;
      }
      _set_status("Verificando archivos...", "working");
      if (force_repair) {
        to_download = std::move(entries);
        _log("  Reparación: " + std::to_string(to_download.size()) + " archivos marcados para descarga");
      } else {
        _log("⟳ Verificando " + std::to_string(entries.size()) + " archivos...", "highlight");
        const double started = now_seconds();
        auto pass = patch::verify_entries_cached(entries, game_dir, [this](std::int64_t current, std::int64_t total) {
          _set_verify_progress(current, total);
        });
        const double seconds = now_seconds() - started;
        to_download = std::move(pass.to_download);
        _log("  " + std::to_string(pass.verified) + " verificados OK (" + util::fixed(seconds, 1) + "s)", "success");
        _hide_progress();
      }
      _log("  " + std::to_string(to_download.size()) + " archivos necesitan descarga");
    }

    if (to_download.empty()) {
      patch::promote_version(game_dir, release.version_file);
      _remember_release();
      _set_status("✓ Tu juego está actualizado", "ok");
      _log("✓ Todos los archivos están al día", "success");
      _enable_play();
      return;
    }

    // Two spellings of one file would share one ".tmp" and one target.
    patch::DownloadPlan plan = patch::plan_downloads(to_download, platform::file_names_ignore_case());
    to_download = std::move(plan.entries);
    for (const auto& row : plan.refused) _log("  ✗ " + row.name + ": " + row.reason, "error");
    // A run that cannot fit would only fill the disk: nothing is fetched.
    if (const auto missing = space_missing(to_download, game_dir, PARALLEL_DOWNLOADS)) {
      end_on_full_disk(*missing);
      return;
    }
    // Whatever happens to the transfers, the next check reads these files
    // again: placed ones were written just now, failed ones may be anything.
    struct ForgetOnExit {
      const std::string& game_dir;
      const std::vector<patch::UpdateEntry>& entries;
      ~ForgetOnExit() { patch::forget_cached(game_dir, entries); }
    } forget_transferred{game_dir, to_download};
    const std::int64_t total = static_cast<std::int64_t>(to_download.size());
    const std::string mode = force_repair ? "Reparando" : "Descargando";
    _set_status(mode + " " + std::to_string(total) + " archivos...", "working");

    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::vector<std::string> errors;
    std::vector<std::size_t> failed_indexes;  // "?" failures are retried by position
    std::vector<char> placed(to_download.size(), 0);
    // Set by the first transfer that finds the disk full: no transfer starts after it.
    std::atomic<bool> disk_full{false};
    const double t_start = now_seconds();
    double last_speed_time = now_seconds();
    std::int64_t last_speed_bytes = 0;

    auto complete = [&](std::size_t index, const patch::TransferResult& result) {
      std::int64_t d, f;
      double percent, average;
      std::string remaining;
      {
        std::lock_guard lock(speed_mutex);
        d = ++done;
        if (!result.success) {
          ++failed;
          errors.push_back(result.name);
          failed_indexes.push_back(index);
          if (result.disk_full) disk_full.store(true);
          _log("  ✗ " + failure_text(result), "error");
        } else {
          placed[index] = 1;
          _log("  ✓ " + done_text(result, to_download[index]), "success");
        }
        f = failed;
        percent = static_cast<double>(d) / static_cast<double>(total) * 100.0;
        const double now = now_seconds();
        if (now - last_speed_time >= 0.8) {
          const std::int64_t bytes = bytes_downloaded.load();
          _add_speed_sample(static_cast<double>(bytes - last_speed_bytes) / (now - last_speed_time));
          last_speed_time = now;
          last_speed_bytes = bytes;
        }
        average = _mean_speed();
        remaining = patch::remaining_text(average, bytes_downloaded.load(), d, total);
      }
      _set_progress(percent, std::to_string(d) + "/" + std::to_string(total) + " archivos  " +
                                 patch::speed_text(average) + remaining);
      if (f > 0) _set_status(mode + "... (" + std::to_string(f) + " errores)", "working");
    };

    auto tracker = [this](std::int64_t count) { _track_bytes(count); };
    // Each worker's slot spreads the workers over the hosts in use.
    auto transfer = [&](const patch::UpdateEntry& entry, std::size_t slot) {
      try {
        return patch::download_single(hosts, slot, entry, game_dir, tracker);
      } catch (...) {
        return patch::TransferResult{"?", false, 0, {}};
      }
    };

    // Workers take entries in list order; each keeps its own connection for
    // its whole life and closes it when it ends.
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::min<std::size_t>(PARALLEL_DOWNLOADS, to_download.size());
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&, w] {
        for (std::size_t i; !disk_full.load() && (i = next.fetch_add(1)) < to_download.size();)
          complete(i, transfer(to_download[i], w));
        patch::_reset_conn();
      });
    }
    for (auto& worker : pool) worker.join();

    const double elapsed = now_seconds() - t_start;
    double megabytes = static_cast<double>(bytes_downloaded.load()) / 1048576.0;
    // What the files not in place yet would need, now that the parts are gone.
    auto end_on_full_disk_during_run = [&] {
      std::vector<patch::UpdateEntry> missing_files;
      for (std::size_t i = 0; i < to_download.size(); ++i)
        if (!placed[i]) missing_files.push_back(to_download[i]);
      end_on_full_disk(space_missing(missing_files, game_dir, PARALLEL_DOWNLOADS).value_or(0));
    };
    if (disk_full.load()) {
      end_on_full_disk_during_run();
      return;
    }

    if (!errors.empty()) {
      _log("");
      _log("⟳ Reintentando " + std::to_string(errors.size()) + " archivos fallidos...", "warn");
      _set_status("Reintentando " + std::to_string(errors.size()) + " archivos...", "working");
      std::sort(failed_indexes.begin(), failed_indexes.end());
      std::vector<std::string> still_failing;
      const std::size_t n = failed_indexes.size();
      for (std::size_t i = 1; i <= n; ++i) {
        _set_progress(100.0 * static_cast<double>(i) / static_cast<double>(n),
                      "Reintento " + std::to_string(i) + "/" + std::to_string(n));
        patch::TransferResult result = transfer(to_download[failed_indexes[i - 1]], 0);
        if (result.success) {
          placed[failed_indexes[i - 1]] = 1;
          _log("  ✓ (reintento) " + done_text(result, to_download[failed_indexes[i - 1]]), "success");
        } else {
          _log("  ✗ (reintento) " + failure_text(result), "error");
          if (result.disk_full) {
            disk_full.store(true);
            break;
          }
          still_failing.push_back(result.name);
        }
      }
      patch::_reset_conn();
      if (disk_full.load()) {
        end_on_full_disk_during_run();
        return;
      }
      errors = std::move(still_failing);
      megabytes = static_cast<double>(bytes_downloaded.load()) / 1048576.0;
    }

    for (const auto& row : plan.refused) errors.push_back(row.name);
    patch::promote_version(game_dir, release.version_file);
    _remember_release();

    if (!errors.empty()) {
      _set_status("Actualizado con " + std::to_string(errors.size()) + " error(es)", "error");
      _log("");
      _log("⚠ " + std::to_string(errors.size()) + " archivos fallaron definitivamente:", "warn");
      for (std::size_t i = 0; i < errors.size() && i < 20; ++i) _log("  • " + errors[i], "error");
    } else {
      _set_status("✓ Actualización completa", "ok");
      _log("");
      _log("✓ " + std::to_string(total) + " archivos descargados (" + util::fixed(megabytes, 1) + " MB en " +
               util::fixed(elapsed, 1) + "s)",
           "success");
    }
    _set_versions(version_text(server_version), version_text(server_version));
    _set_progress(100, "Completado");
    _enable_play();
  } catch (const platform::NotWritable& e) {
    _end_not_writable(e);
  } catch (const patch::FutureRelease& e) {
    _end_future_release(e);
  } catch (const platform::DiskFull&) {
    // Not even the server's small files fit.
    end_on_full_disk(0);
  } catch (const std::exception& e) {
    _set_status("Error: " + util::first_chars(e.what(), 60), "error");
    _log(std::string("✗ Error: ") + e.what(), "error");
  } catch (...) {
    _set_status("Error: error inesperado", "error");
    _log("✗ Error: error inesperado", "error");
  }
}

}  // namespace quelvar
