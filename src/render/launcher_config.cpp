#include "render/launcher_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings.h"
#include "platform/files/files.h"
#include "util/path.h"
#include "util/text.h"

namespace quelvar::render {

using Json = nlohmann::ordered_json;

namespace {

std::string config_path(const std::string& game_dir) {
  return util::path_text(util::to_path(game_dir) / util::to_path(LAUNCHER_CONFIG_FILE));
}

void append_hex4(std::string& out, unsigned unit) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i] (already known valid) and advances i.
unsigned next_code_point(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  if (c < 0x80) return ++i, c;
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  unsigned cp = c & (0x7F >> n);
  for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += n;
  return cp;
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned cp = next_code_point(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp >= 0x20 && cp < 0x7F) {
          out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
          cp -= 0x10000;
          append_hex4(out, 0xD800 + (cp >> 10));
          append_hex4(out, 0xDC00 + (cp & 0x3FF));
        } else {
          append_hex4(out, cp);
        }
    }
  }
  out += '"';
}

void append_value(std::string& out, const Json& value, int depth) {
  const std::string indent(2 * static_cast<std::size_t>(depth + 1), ' ');
  const std::string closing(2 * static_cast<std::size_t>(depth), ' ');
  if (value.is_object() || value.is_array()) {
    const bool object = value.is_object();
    if (value.empty()) {
      out += object ? "{}" : "[]";
      return;
    }
    out += object ? "{" : "[";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      out += first ? "\r\n" : ",\r\n";
      first = false;
      out += indent;
      if (object) {
        append_string(out, it.key());
        out += ": ";
      }
      append_value(out, *it, depth + 1);
    }
    out += "\r\n" + closing + (object ? "}" : "]");
  } else if (value.is_string()) {
    append_string(out, value.get_ref<const std::string&>());
  } else {
    // null, true, false and numbers: the library's text is the standard one
    // (whole floats keep ".0", as they were read).
    out += value.dump();
  }
}

// Nesting deeper than any real configuration is refused, so that writing it
// back (recursively) cannot exhaust the stack.
constexpr int MAX_NESTING = 512;

bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > MAX_NESTING) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Json parse_launcher_config(std::string_view bytes) {
  // The library would skip a byte-order mark; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Json::object();
  if (util::drop_invalid_utf8(bytes).size() != bytes.size()) return Json::object();
  if (!nesting_within_limit(bytes)) return Json::object();
  Json parsed = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

Json load_launcher_config(const std::string& game_dir) {
  auto bytes = platform::read_file(config_path(game_dir));
  if (!bytes) return Json::object();
  return parse_launcher_config(*bytes);
}

std::string launcher_config_text(const Json& config) {
  std::string out;
  append_value(out, config, 0);
  return out;
}

void save_launcher_config(const std::string& game_dir, const Json& config) {
  // A choice that was not kept is said: the page then shows the mode in force.
  platform::write_file_atomic(config_path(game_dir), launcher_config_text(config));
}

std::optional<std::string> stored_rendering_mode(const Json& config) {
  auto found = config.find("rendering_mode");
  if (found == config.end() || !found->is_string()) return std::nullopt;
  const auto& mode = found->get_ref<const std::string&>();
  if (mode.empty()) return std::nullopt;
  return mode;
}

}  // namespace quelvar::render
