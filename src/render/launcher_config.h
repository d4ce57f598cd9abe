// The launcher configuration file "Quelvar.json": a JSON object of which the
// launcher uses "rendering_mode" and keeps every other member as it was read.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quelvar::render {

// The parsed object; an empty object when the file is missing or unreadable,
// not UTF-8, begins with a byte-order mark, is not JSON, or holds a JSON value
// that is not an object. Never throws.
nlohmann::ordered_json load_launcher_config(const std::string& game_dir);
nlohmann::ordered_json parse_launcher_config(std::string_view bytes);

// The exact written form: two-blank indent, ": " after keys, members in
// order, every non-ASCII character as lower-case \u escapes (surrogate pairs
// beyond U+FFFF), CR LF line ends and none after the closing brace.
std::string launcher_config_text(const nlohmann::ordered_json& config);

// Replaces the file whole through a temporary file. A failed write leaves
// the former file intact and throws "No se pudo escribir PATH: REASON"
// (platform::DiskFull on a full disk).
void save_launcher_config(const std::string& game_dir, const nlohmann::ordered_json& config);

// The stored mode: nullopt when "rendering_mode" is missing, empty, null or
// not a text.
std::optional<std::string> stored_rendering_mode(const nlohmann::ordered_json& config);

}  // namespace quelvar::render
