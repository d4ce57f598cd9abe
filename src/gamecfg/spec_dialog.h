// The settings dialog's exchange: the tables between the dialog's Spanish
// labels and the indexes and tuning values of the game's two settings files,
// the record that fills the dialog, and the save.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "gamecfg/hardware.h"
#include "gamecfg/kvspec.h"
#include "gamecfg/usersetting.h"

namespace quelvar::gamecfg {

// Index <-> label, with a fall-back each way ("Medio" shown, `fallback_index` saved).
struct LabelTable {
  std::array<std::pair<int, std::string_view>, 3> entries;
  int fallback_index;
};

inline constexpr std::string_view FALLBACK_LABEL = "Medio";
inline constexpr LabelTable shadow_map{{{{1, "Ninguna"}, {2, "Medio"}, {3, "Realtime"}}}, 2};
inline constexpr LabelTable level_map{{{{0, "Bajo"}, {1, "Medio"}, {2, "Alto"}}}, 1};
inline constexpr LabelTable range_map{{{{0, "Cerca"}, {1, "Medio"}, {2, "Lejos"}}}, 1};

// Label -> tuning value, with the value for any other label.
struct TuningTable {
  std::array<std::pair<std::string_view, double>, 3> entries;
  double fallback;
};

inline constexpr TuningTable count_map{{{{"Bajo", 30}, {"Medio", 40}, {"Alto", 50}}}, 40};
inline constexpr TuningTable grass_map{{{{"Ninguna", 0.0}, {"Medio", 300.0}, {"Realtime", 1000.0}}}, 300.0};
inline constexpr TuningTable smobj_map{{{{"Ninguna", 500.0}, {"Medio", 600.0}, {"Realtime", 1000.0}}}, 600.0};
inline constexpr TuningTable lodlow_map{{{{"Bajo", 600.0}, {"Medio", 800.0}, {"Alto", 1000.0}}}, 800.0};
inline constexpr TuningTable lodfar_map{{{{"Bajo", 1600.0}, {"Medio", 2000.0}, {"Alto", 3200.0}}}, 2000.0};
inline constexpr TuningTable cam_map{{{{"Cerca", 1600.0}, {"Medio", 1600.0}, {"Lejos", 1600.0}}}, 2000.0};
inline constexpr TuningTable sprite_map{{{{"Cerca", 200.0}, {"Medio", 300.0}, {"Lejos", 600.0}}}, 300.0};
inline constexpr TuningTable model_vis_map{{{{"Cerca", 200.0}, {"Medio", 300.0}, {"Lejos", 600.0}}}, 300.0};

std::string_view label_of(const LabelTable& table, std::int64_t index);
// A label that is not text (std::nullopt) or not in the table gives the fall-back.
int index_of(const LabelTable& table, const std::optional<std::string>& label);
double tuning_value(const TuningTable& table, const std::optional<std::string>& label);

// "32 bit" for 32, "16 bit" for anything else.
std::string depth_label(std::int64_t bitdepth);
// 32 when the text holds "32" anywhere, else 16.
int depth_value(std::string_view depth);

// "HIGH" for a stored shadow index of 3 or more, "MEDIUM" for 2, else "LOW".
std::string preset_for_shadow(std::int64_t shadow);

// The dialog's ten keys for stored settings.
nlohmann::ordered_json settings_record(const UserSettings& stored);

// The spec data record: "hw", "settings", "recommended", "current_preset",
// "rendering".
nlohmann::ordered_json spec_data_record(const SystemSpecs& hw, const std::optional<UserSettings>& stored,
                                        const nlohmann::ordered_json& rendering);

// What the dialog asks to save, read from the page's record with its defaults.
struct DialogChoice {
  std::int64_t screenwidth = 1024;
  std::int64_t screenheight = 768;
  int bitdepth = 32;
  // nullopt: present but not text (matches no table); absent keys read "Medio".
  std::optional<std::string> shadow, terrain, texture, model, camera, fx, object;
  std::optional<std::string> preset;  // nullopt: not text, names no written section
};

// Throws std::invalid_argument (a message for the player) for a width or
// height that is not a whole number from 0 to 65535, or a depth that is not
// text.
DialogChoice parse_dialog_choice(const nlohmann::ordered_json& settings);

UserSettings user_settings_for(const DialogChoice& choice);
Section custom_section(const DialogChoice& choice);
// The presets with the chosen size, the custom section in place of `preset`.
SectionSet sections_for(const DialogChoice& choice);

// Reads the choice, then writes "KVUserSetting.sys" and then "KVSpec.cfg"; a
// bad value fails before either file is touched.
void save_spec_files(const std::string& game_dir, const nlohmann::ordered_json& settings);

}  // namespace quelvar::gamecfg
