// The one back-end object: the operations the page calls, the call-outs into
// the page, and the state they share.
//
// Threads: `game_dir`, `server` and `launcher_update` are read-only. The
// window is set once before any other thread exists. `updating` is taken by one atomic
// test-and-set and cleared by the run holding it; `bytes_downloaded` is
// atomic; `speed_samples` is guarded by `speed_mutex` (the run's lock).
// `server_files_mutex` serialises a check and a run over tempversion.dat
// and UpdateList.dat, and guards `accepted_release_` and `checked_release_`;
// `game_settings_mutex`
// serialises the writers of the game's settings files, Quelvar.json and the
// wrapper files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page.h"
#include "bridge/window.h"
#include "net/server.h"
#include "patch/server_files/host_set.h"
#include "patch/trust/release_statement.h"

namespace quelvar::patch {
struct UpdateEntry;
}  // namespace quelvar::patch

namespace quelvar::platform {
class GameFolder;
class NotWritable;
}  // namespace quelvar::platform

namespace quelvar {

using Json = nlohmann::ordered_json;

// Whether a front end may replace its own executable with a newer launcher:
// only the window launcher is that launcher; other front ends just report it.
enum class LauncherUpdate { replace_self, report_only };

class Api {
 public:
  explicit Api(std::string game_dir, net::Server server = net::compiled_in_server(),
               LauncherUpdate launcher_update = LauncherUpdate::report_only);
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  void set_window(bridge::Window* window);

  // Operations the page calls.
  void init_launcher();
  void do_update();
  void do_repair();
  void do_play();
  Json get_rendering_mode();
  bool set_rendering_mode(const std::string& mode);
  Json get_spec_data();
  bool save_spec(const Json& settings);
  void minimize_window();
  void close_window();

  // Call-outs.
  void _js(const std::string& code) const { page.js(code); }
  void _log(std::string_view text, std::string_view kind = "info") const { page.log(text, kind); }
  void _set_status(std::string_view text, std::string_view kind = "ok") const { page.set_status(text, kind); }
  void _set_progress(double percent, std::string_view text = "", std::string_view speed = "") const {
    page.set_progress(percent, text, speed);
  }
  void _hide_progress() const { page.hide_progress(); }
  void _set_verify_progress(std::int64_t current, std::int64_t total) const {
    page.set_verify_progress(current, total);
  }
  void _set_versions(std::string_view local, std::string_view server_version) const {
    page.set_versions(local, server_version);
  }
  void _enable_play() const { page.enable_play(); }
  void _log_host_set_aside(const std::string& host, const std::string& reason) const {
    _log("  ⚠ Servidor " + host + " apartado: " + reason, "warn");
  }
  // What the release check tells about the per-user record of releases.
  void _log_release_warning(const std::string& text) const { _log("  ⚠ " + text, "warn"); }
  // How a check or run ends on a statement dated ahead of this clock.
  void _end_future_release(const std::exception& e) const {
    _set_status("Error: publicación con fecha futura", "error");
    _log(std::string("✗ ") + e.what(), "error");
  }

  // Members the page never calls.
  void _init_thread();
  // The self-update part of the check; never fails.
  void _check_launcher_update();
  // How a check or run ends when the game folder refuses its first writes.
  void _end_not_writable(const platform::NotWritable& e) const;
  // `hosts`: those of the check that hands over, with any it set aside;
  // null: all of `server`'s.
  void _run_update(bool force_repair = false, const std::vector<patch::UpdateEntry>* pre_verified_list = nullptr,
                   patch::HostSet* hosts = nullptr);
  // Records the accepted release statement, if any, as the game folder's
  // newest; a failure is only logged. The caller holds server_files_mutex.
  void _remember_release();
  void _track_bytes(std::int64_t count) { bytes_downloaded.fetch_add(count, std::memory_order_relaxed); }
  std::string _get_active_rendering_mode();

  // True when the caller took the run flag.
  bool _take_updating() { return !updating.exchange(true, std::memory_order_acq_rel); }
  void _release_updating() { updating.store(false, std::memory_order_release); }
  // Appends under the caller's hold of speed_mutex; keeps the last 10.
  void _add_speed_sample(double bytes_per_second);
  double _mean_speed() const;

  // Starts `job` on a detached thread (the process never waits for it) and
  // counts it, so the console front end can wait for background work.
  // Throws when the thread cannot be started.
  void _start_background(std::function<void()> job);
  // Blocks until no background job started by _start_background runs.
  void _wait_background();

  const std::string game_dir;
  const net::Server server;
  const LauncherUpdate launcher_update;
  bridge::Page page;
  std::atomic<bool> updating{false};
  std::atomic<std::int64_t> bytes_downloaded{0};
  std::deque<double> speed_samples;
  mutable std::mutex speed_mutex;
  std::mutex server_files_mutex;
  std::mutex game_settings_mutex;
  // Counts game client starts; the console front end reports them.
  std::atomic<int> games_started{0};

  static constexpr std::size_t SPEED_SAMPLES_MAX = 10;

 private:
  // The game folder as found at start-up, held so that every pass shares it
  // (platform::GameFolder::hold); null when it could not be opened then.
  std::shared_ptr<platform::GameFolder> game_folder_;
  std::atomic<bool> checking_{false};
  // The statement the last fetch of the list accepted; empty without a
  // release key. A run handed the check's list checks its version file
  // against it.
  std::optional<patch::SignedStatement> accepted_release_;
  // The version file and host of the list the last check took: a run it
  // hands over to takes its version file from that host.
  std::optional<patch::ServerRelease> checked_release_;
  std::mutex jobs_mutex_;
  std::condition_variable jobs_done_;
  int jobs_running_ = 0;
};

}  // namespace quelvar
