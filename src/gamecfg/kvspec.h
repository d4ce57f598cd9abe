// The game's graphics preset file "KVSpec.cfg": three sections of tuning
// values, written whole on every save and never read.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quelvar::gamecfg {

// Key to value. Integer keys hold whole numbers; a fraction is cut on writing.
using Section = std::map<std::string, double, std::less<>>;
// Section name to section; only "LOW", "MEDIUM" and "HIGH" are written.
using SectionSet = std::map<std::string, Section, std::less<>>;

inline constexpr std::array<std::string_view, 18> KVSPEC_KEY_ORDER = {
    "screenwidth",  "screenheight",
    "bitdepth",     "ModelCount",
    "StartLOD",     "GrassArea",
    "SMObjArea",    "LODDetail",
    "LODLow1",      "LODFar",
    "CamFar",       "CharLOD1",
    "CamJitterVisibleDistance",    "SpriteSystemVisibleDistance",
    "SpriteVisibleDistance",       "SoundVisibleDistance",
    "ModelVisibleDistance",        "DynaLightVisibleDistance"};

// The first five keys of KVSPEC_KEY_ORDER are written as integers.
inline constexpr std::size_t KVSPEC_INTEGER_KEYS = 5;

inline constexpr std::array<std::string_view, 3> KVSPEC_SECTION_NAMES = {"LOW", "MEDIUM", "HIGH"};

// The compiled-in presets; read-only, callers change copies.
extern const SectionSet KVSPEC_PRESETS;

// The file's exact bytes for `sections`: each of LOW, MEDIUM, HIGH (from the
// presets when missing), every key in order (MEDIUM's value when missing),
// CR LF line ends and an empty line after each section.
std::string kvspec_text(const SectionSet& sections);

// Writes "KVSpec.cfg" in `game_dir` whole, through a temporary file. Throws
// std::runtime_error when it cannot be written; the old file then stays.
void write_kvspec(const std::string& game_dir, const SectionSet& sections);

}  // namespace quelvar::gamecfg
