/*
 * Moves graphics choices between the settings dialog's JSON and the two game files. Going out,
 * spec_data_record turns stored indexes into Spanish labels through the header's tables. Coming
 * back, parse_dialog_choice checks the page's record and fills in defaults, and from that one
 * DialogChoice user_settings_for derives table indexes for the options file while sections_for
 * derives tuning values for the preset file. Labels without a match are not errors: they take the
 * table's fall-back.
 */
#include "gamecfg/spec_dialog.h"

#include <cmath>
#include <stdexcept>

namespace quelvar::gamecfg {

using Json = nlohmann::ordered_json;

std::string_view label_of(const LabelTable& table, std::int64_t index) {
  for (const auto& [i, label] : table.entries)
    if (i == index) return label;
  return FALLBACK_LABEL;
}

// Reverse of label_of for saving. With shadow_map, "Realtime" gives 3, while an unknown word or
// nullopt gives the fall-back 2. Matching is exact, so "realtime" also gives 2.
int index_of(const LabelTable& table, const std::optional<std::string>& label) {
  if (label)
    for (const auto& [i, name] : table.entries)
      if (name == *label) return i;
  return table.fallback_index;
}

// Same lookup as index_of, but yielding a tuning value. The fall-back need not equal the "Medio"
// entry: in cam_map "Medio" gives 1600, an unmatched label 2000.
double tuning_value(const TuningTable& table, const std::optional<std::string>& label) {
  if (label)
    for (const auto& [name, value] : table.entries)
      if (name == *label) return value;
  return table.fallback;
}

std::string depth_label(std::int64_t bitdepth) { return bitdepth == 32 ? "32 bit" : "16 bit"; }

int depth_value(std::string_view depth) { return depth.find("32") != std::string_view::npos ? 32 : 16; }

// The thresholds follow shadow_map's indexes, so "Realtime" (3) maps to HIGH and "Medio" (2) to
// MEDIUM. Values outside the table are still placed: 7 gives HIGH, 0 or a negative gives LOW.
std::string preset_for_shadow(std::int64_t shadow) {
  if (shadow >= 3) return "HIGH";
  if (shadow == 2) return "MEDIUM";
  return "LOW";
}

// The keys are the ones parse_dialog_choice reads, so a rename must be made in both. The fields
// mouse, provider and speaker are left out because user_settings_for sets them itself.
Json settings_record(const UserSettings& s) {
  return {{"screenwidth", s.screenwidth},
          {"screenheight", s.screenheight},
          {"depth", depth_label(s.bitdepth)},
          {"shadow", label_of(shadow_map, s.shadow)},
          {"terrain", label_of(level_map, s.terrain)},
          {"texture", label_of(level_map, s.texture)},
          {"model", label_of(level_map, s.model)},
          {"camera", label_of(range_map, s.camera)},
          {"fx", label_of(range_map, s.fx)},
          {"object", label_of(range_map, s.object)}};
}

Json spec_data_record(const SystemSpecs& hw, const std::optional<UserSettings>& stored,
                      const Json& rendering) {
  Json record = Json::object();
  record["hw"] = to_json(hw);
  // Without stored settings this is an empty object rather than null, and the preset below falls
  // back to the recommended one.
  record["settings"] = stored ? settings_record(*stored) : Json::object();
  record["recommended"] = hw.recommended;
  record["current_preset"] = stored ? preset_for_shadow(stored->shadow) : hw.recommended;
  record["rendering"] = rendering;
  return record;
}

namespace {

// Gathers the number as a double so that one range check serves all JSON number kinds: 1024 and
// 1024.0 pass, 1024.5 and 70000 throw. Text, booleans and null leave `whole` false and throw too.
// Only a missing key takes the fall-back.
std::int64_t screen_size(const Json& settings, const char* key, std::int64_t fallback,
                         const char* what) {
  auto found = settings.find(key);
  if (found == settings.end()) return fallback;
  const Json& v = *found;
  bool whole = false;
  double value = 0;
  if (v.is_number_unsigned() || v.is_number_integer()) {
    whole = true;
    // Unsigned values are read as such, since a huge one read as signed could turn negative.
    // Rounding in the double does no harm so far above 65535.
    value = v.is_number_unsigned() ? static_cast<double>(v.get<std::uint64_t>())
                                   : static_cast<double>(v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    value = v.get<double>();
    whole = std::isfinite(value) && value == std::trunc(value);
  }
  if (!whole || value < 0 || value > 65535)
    throw std::invalid_argument(std::string(what) + " debe ser un número entero de 0 a 65535");
  // The cast comes after the range check because converting an out-of-range double to an integer
  // is undefined.
  return static_cast<std::int64_t>(value);
}

// Absent keys read "Medio"; a value that is not text matches no table entry.
std::optional<std::string> label(const Json& settings, const char* key) {
  auto found = settings.find(key);
  if (found == settings.end()) return std::string(FALLBACK_LABEL);
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

DialogChoice parse_dialog_choice(const Json& settings) {
  // find() on a JSON value that is not an object reports every key as absent, so without this
  // check an array or a number would be saved as all defaults.
  if (!settings.is_object()) throw std::invalid_argument("La configuración debe ser un objeto");
  DialogChoice choice;
  choice.screenwidth = screen_size(settings, "screenwidth", 1024, "El ancho de pantalla");
  choice.screenheight = screen_size(settings, "screenheight", 768, "El alto de pantalla");
  auto depth = settings.find("depth");
  if (depth != settings.end() && !depth->is_string())
    throw std::invalid_argument("La profundidad de color debe ser un texto");
  // The type check above must come first: get<std::string>() throws the JSON library's own
  // exception on a value that is not text.
  choice.bitdepth = depth == settings.end() ? 32 : depth_value(depth->get<std::string>());
  choice.shadow = label(settings, "shadow");
  choice.terrain = label(settings, "terrain");
  choice.texture = label(settings, "texture");
  choice.model = label(settings, "model");
  choice.camera = label(settings, "camera");
  choice.fx = label(settings, "fx");
  choice.object = label(settings, "object");
  auto preset = settings.find("preset");
  if (preset == settings.end()) choice.preset = "MEDIUM";
  else if (preset->is_string()) choice.preset = preset->get<std::string>();
  return choice;
}

UserSettings user_settings_for(const DialogChoice& c) {
  UserSettings s;
  s.screenwidth = c.screenwidth;
  s.screenheight = c.screenheight;
  s.bitdepth = c.bitdepth;
  s.shadow = index_of(shadow_map, c.shadow);
  s.terrain = index_of(level_map, c.terrain);
  s.texture = index_of(level_map, c.texture);
  s.model = index_of(level_map, c.model);
  s.camera = index_of(range_map, c.camera);
  s.fx = index_of(range_map, c.fx);
  s.object = index_of(range_map, c.object);
  // The dialog does not offer these; the game expects these values.
  s.mouse = 1;
  s.provider = 0;
  s.speaker = 4;
  return s;
}

// One label can drive several values: shadow sets both GrassArea and SMObjArea, fx both sprite
// distances, object the last three. With fx "Lejos", sprite is 600 and the sprite system distance
// 450; with object "Medio", model_vis is 300, giving about 330 for sound and 150 for dynamic
// lights.
Section custom_section(const DialogChoice& c) {
  const double sprite = tuning_value(sprite_map, c.fx);
  const double model_vis = tuning_value(model_vis_map, c.object);
  return {
      {"screenwidth", static_cast<double>(c.screenwidth)},
      {"screenheight", static_cast<double>(c.screenheight)},
      {"bitdepth", static_cast<double>(c.bitdepth)},
      {"ModelCount", tuning_value(count_map, c.model)},
      {"StartLOD", 1},
      {"GrassArea", tuning_value(grass_map, c.shadow)},
      {"SMObjArea", tuning_value(smobj_map, c.shadow)},
      {"LODDetail", 0.01},
      {"LODLow1", tuning_value(lodlow_map, c.texture)},
      {"LODFar", tuning_value(lodfar_map, c.terrain)},
      {"CamFar", tuning_value(cam_map, c.camera)},
      {"CharLOD1", 400.0},
      {"CamJitterVisibleDistance", 500.0},
      {"SpriteSystemVisibleDistance", sprite * 0.75},
      {"SpriteVisibleDistance", sprite},
      {"SoundVisibleDistance", model_vis * 1.1},
      {"ModelVisibleDistance", model_vis},
      {"DynaLightVisibleDistance", model_vis * 0.5},
  };
}

// The chosen size goes into all the presets, then the named one is replaced entirely by the custom
// section, which carries the size itself. With preset "LOW", MEDIUM and HIGH keep their own tuning
// values.
SectionSet sections_for(const DialogChoice& c) {
  SectionSet sections = KVSPEC_PRESETS;  // a copy; the presets never change
  for (auto& [name, section] : sections) {
    section["screenwidth"] = static_cast<double>(c.screenwidth);
    section["screenheight"] = static_cast<double>(c.screenheight);
  }
  // Any other name adds a section that is never written.
  if (c.preset) sections[*c.preset] = custom_section(c);
  return sections;
}

// Parsing comes first so that a refused value throws before a write. The two writes are
// independent: if the second fails, the first file has already been replaced.
void save_spec_files(const std::string& game_dir, const Json& settings) {
  DialogChoice choice = parse_dialog_choice(settings);
  write_usersetting(game_dir, user_settings_for(choice));
  write_kvspec(game_dir, sections_for(choice));
}

}  // namespace quelvar::gamecfg
