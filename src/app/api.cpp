#include "app/api.h"

#include <numeric>
#include <thread>

#include "app/settings.h"
#include "patch/list/update_list.h"
#include "patch/trust/release_check.h"
#include "platform/files/files.h"
#include "platform/files/game_folder.h"
#include "util/path.h"
#include "util/text.h"

namespace quelvar {

Api::Api(std::string game_dir_in, net::Server server_in, LauncherUpdate launcher_update_in)
    : game_dir(std::move(game_dir_in)), server(std::move(server_in)), launcher_update(launcher_update_in) {
  // Looked up once, here: a link in the game folder's own path that changes
  // later leads no run elsewhere.
  try {
    game_folder_ = platform::GameFolder::hold(game_dir);
  } catch (const std::exception&) {
    // Not there yet: each pass opens it when it needs it.
  }
}

void Api::set_window(bridge::Window* window) { page.set_window(window); }

void Api::_end_not_writable(const platform::NotWritable& e) const {
  _set_status("Sin permiso de escritura en la carpeta del juego", "error");
  // Never "run as administrator": what an elevated launcher writes belongs to
  // the administrators, and the player's next start can no longer replace it.
  _log("✗ Sin permiso de escritura en " + game_dir + ": " + e.reason() +
           ". Mueva el juego a una carpeta de su usuario o dé a su usuario permiso de escritura en ella" +
           std::string(platform::write_refusal_hint()),
       "error");
  const std::string local_version = util::path_text(util::to_path(game_dir) / util::to_path(LOCAL_VERSION));
  _set_versions(util::fixed(patch::parse_version(local_version), 2), "—");
}

void Api::minimize_window() {
  if (bridge::Window* w = page.window()) w->minimize();
}

void Api::close_window() {
  if (bridge::Window* w = page.window()) w->close();
}

void Api::_add_speed_sample(double bytes_per_second) {
  speed_samples.push_back(bytes_per_second);
  while (speed_samples.size() > SPEED_SAMPLES_MAX) speed_samples.pop_front();
}

void Api::_remember_release() {
  if (!accepted_release_) return;
  const std::string problem = patch::remember_release(*accepted_release_, game_dir);
  if (!problem.empty()) _log("  ⚠ No se pudo guardar la publicación aceptada: " + problem, "warn");
}

double Api::_mean_speed() const {
  if (speed_samples.empty()) return 0.0;
  return std::accumulate(speed_samples.begin(), speed_samples.end(), 0.0) / static_cast<double>(speed_samples.size());
}

void Api::_start_background(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    ++jobs_running_;
  }
  auto finish = [this] {
    std::lock_guard lock(jobs_mutex_);
    --jobs_running_;
    jobs_done_.notify_all();
  };
  try {
    // Detached: background work ends with the process when the window closes.
    std::thread([job = std::move(job), finish] {
      try {
        job();
      } catch (...) {
      }
      finish();
    }).detach();
  } catch (...) {
    finish();
    throw;
  }
}

void Api::_wait_background() {
  std::unique_lock lock(jobs_mutex_);
  jobs_done_.wait(lock, [this] { return jobs_running_ == 0; });
}

}  // namespace quelvar
