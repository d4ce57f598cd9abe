#include "app/api.h"
#include "gamecfg/hardware.h"
#include "gamecfg/spec_dialog.h"
#include "gamecfg/usersetting.h"

namespace quelvar {

Json Api::get_spec_data() {
  gamecfg::SystemSpecs hw = gamecfg::detect_system_specs();
  std::optional<gamecfg::UserSettings> stored = gamecfg::read_usersetting(game_dir);
  Json rendering = get_rendering_mode();
  return gamecfg::spec_data_record(hw, stored, rendering);
}

bool Api::save_spec(const Json& settings) {
  // Two quick saves must not leave one's KVSpec.cfg beside the other's KVUserSetting.sys.
  std::lock_guard lock(game_settings_mutex);
  gamecfg::save_spec_files(game_dir, settings);
  return true;
}

}  // namespace quelvar
