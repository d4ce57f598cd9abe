#include "app/api.h"
#include "render/game_start.h"
#include "render/rendering_mode.h"

namespace quelvar {

void Api::do_play() {
  render::GameStart start;
  start.game_dir = game_dir;
  start.active_mode = [this] { return _get_active_rendering_mode(); };
  start.minimize = [this] { minimize_window(); };
  start.settings_mutex = &game_settings_mutex;
  if (render::start_game(start, page)) games_started.fetch_add(1);
}

Json Api::get_rendering_mode() { return render::rendering_mode_record(game_dir); }

bool Api::set_rendering_mode(const std::string& mode) {
  {
    std::lock_guard lock(game_settings_mutex);
    render::store_rendering_mode(game_dir, mode);
  }
  _log(render::mode_label(mode), "info");
  return true;
}

std::string Api::_get_active_rendering_mode() { return render::active_rendering_mode(game_dir); }

}  // namespace quelvar
