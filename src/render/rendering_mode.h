// The rendering mode: the player's stored choice, or the recommendation from
// the graphics adapters when none is stored. Nothing is kept in memory; every
// call reads the configuration file afresh.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gamecfg/hardware.h"

namespace quelvar::render {

// The label logged when a mode is chosen; any text other than the three modes
// takes the label of "NATIVE".
std::string_view mode_label(std::string_view mode);

// The stored mode, unchecked; when none is stored, the adapters' recommendation
// (the query runs only then).
std::string active_rendering_mode(const std::string& game_dir, const gamecfg::AdapterQuery& query = {});

// "current_mode", "recommended_mode", "gpus", "has_dedicated",
// "dgvoodoo_available". Always runs the adapter query.
nlohmann::ordered_json rendering_mode_record(const std::string& game_dir,
                                             const gamecfg::AdapterQuery& query = {});

// Stores `mode` as it is, keeping every other member of the configuration.
void store_rendering_mode(const std::string& game_dir, const std::string& mode);

}  // namespace quelvar::render
