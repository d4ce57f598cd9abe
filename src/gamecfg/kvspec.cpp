#include "gamecfg/kvspec.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/settings.h"
#include "platform/files/files.h"
#include "util/path.h"
#include "util/text.h"

namespace quelvar::gamecfg {

namespace {

Section preset(std::array<double, 18> values) {
  Section section;
  for (std::size_t i = 0; i < KVSPEC_KEY_ORDER.size(); ++i)
    section.emplace(std::string(KVSPEC_KEY_ORDER[i]), values[i]);
  return section;
}

std::string number_text(std::string_view key, double value, bool integer_key) {
  if (!std::isfinite(value))
    throw std::invalid_argument("Valor no válido para " + std::string(key) + " en KVSpec.cfg");
  if (integer_key) return util::fixed(std::trunc(value) + 0.0, 0);  // + 0.0: no "-0"
  if (value == std::trunc(value)) return util::fixed(value, 1);
  return util::shortest(value);
}

}  // namespace

const SectionSet KVSPEC_PRESETS = {
    {"LOW", preset({1024, 768, 16, 30, 1, 0.0, 500.0, 0.01, 600.0, 1600.0, 1600.0, 400.0, 500.0,
                    200.0, 200.0, 200.0, 200.0, 100.0})},
    {"MEDIUM", preset({1024, 768, 32, 40, 1, 300.0, 600.0, 0.01, 800.0, 2000.0, 2000.0, 400.0, 500.0,
                       300.0, 300.0, 350.0, 300.0, 200.0})},
    {"HIGH", preset({1024, 768, 32, 50, 1, 1000.0, 1000.0, 0.01, 1000.0, 3200.0, 3500.0, 400.0, 500.0,
                     400.0, 600.0, 600.0, 600.0, 300.0})},
};

std::string kvspec_text(const SectionSet& sections) {
  const Section& medium = KVSPEC_PRESETS.find("MEDIUM")->second;
  std::string text;
  for (std::string_view name : KVSPEC_SECTION_NAMES) {
    auto given = sections.find(name);
    const Section& section = given != sections.end() ? given->second : KVSPEC_PRESETS.find(name)->second;
    text.append("[").append(name).append("]\r\n");
    for (std::size_t i = 0; i < KVSPEC_KEY_ORDER.size(); ++i) {
      std::string_view key = KVSPEC_KEY_ORDER[i];
      auto value = section.find(key);
      if (value == section.end()) value = medium.find(key);
      text.append(key).append("=").append(number_text(key, value->second, i < KVSPEC_INTEGER_KEYS)).append("\r\n");
    }
    text += "\r\n";
  }
  return text;
}

void write_kvspec(const std::string& game_dir, const SectionSet& sections) {
  std::string text = kvspec_text(sections);
  platform::write_file_atomic(util::path_text(util::to_path(game_dir) / util::to_path(KVSPEC_FILE)), text);
}

}  // namespace quelvar::gamecfg
