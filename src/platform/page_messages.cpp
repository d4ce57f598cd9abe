// Threads: everything here is a pure function of its arguments except
// ScriptQueue, whose one mutex guards its list and its closed flag.
#include "platform/page_messages.h"

#include <algorithm>
#include <exception>
#include <utility>

using Json = nlohmann::ordered_json;

namespace quelvar::platform {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string page_address(std::string_view origin, std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string address(origin);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || c == '/') {
      address += ch;
    } else {
      address += '%';
      address += HEX[c >> 4];
      address += HEX[c & 0xF];
    }
  }
  return address;
}

bool is_page_uri(std::string_view uri, std::string_view page_address) {
  return !page_address.empty() && uri.substr(0, uri.find('#')) == page_address;
}

std::optional<std::string> page_file_name(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string name;
  for (std::size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      const int high = i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
      const int low = high >= 0 ? hex_value(path[i + 2]) : -1;
      if (low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      // An escaped separator or NUL would hide a step out of the folder.
      if (c == '/' || c == '\0') return std::nullopt;
      i += 2;
    }
    // A backslash or a colon is a separator or a drive on Windows.
    if (c == '\\' || c == ':') return std::nullopt;
    name += c;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = std::string_view(name).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (end == name.size()) return name;
    start = end + 1;
  }
}

const char* page_mime_type(std::string_view name) {
  struct Type {
    std::string_view extension;
    const char* mime_type;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html"},     {".htm", "text/html"},       {".css", "text/css"},
      {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},  {".png", "image/png"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},    {".gif", "image/gif"},       {".webp", "image/webp"},
      {".ico", "image/x-icon"},   {".webm", "video/webm"},     {".mp4", "video/mp4"},
      {".ogg", "audio/ogg"},      {".mp3", "audio/mpeg"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},     {".ttf", "font/ttf"},        {".otf", "font/otf"},
      {".txt", "text/plain"},
  };
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string lower(name.substr(dot));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Type& type : TYPES)
    if (lower == type.extension) return type.mime_type;
  return "application/octet-stream";
}

std::optional<PageCall> read_page_call(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto op = message.find("op");
  if (op == message.end() || !op->is_string()) return std::nullopt;
  PageCall call;
  call.operation = op->get<std::string>();
  if (const auto args = message.find("args"); args != message.end()) {
    if (!args->is_array()) return std::nullopt;
    call.args = *args;
  }
  if (const auto id = message.find("id"); id != message.end()) {
    if (!id->is_number_unsigned()) return std::nullopt;
    call.id = id->get<std::uint64_t>();
  }
  return call;
}

std::optional<PageCall> parse_page_call(std::string_view json_text) {
  return read_page_call(Json::parse(json_text, nullptr, false));
}

PageAnswer serve_page_call(const PageDispatcher& dispatch, const PageCall& call) {
  try {
    return {true, json_text(dispatch(call.operation, call.args))};
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "Error desconocido en " + call.operation};
  }
}

std::string page_answer_script(std::string_view answer_function, std::uint64_t id, const PageAnswer& answer) {
  std::string script(answer_function);
  script += '(' + std::to_string(id) + (answer.ok ? ", true, " : ", false, ");
  script += answer.ok ? answer.text : json_text(Json(answer.text));
  script += ')';
  return script;
}

std::string callout_statement(std::string_view code) { return std::string(code) + "\n;void 0"; }

std::vector<DragRegion> read_drag_regions(const Json& list) {
  std::vector<DragRegion> regions;
  if (!list.is_array()) return regions;
  for (const Json& r : list) {
    auto number = [&r](const char* key) {
      if (!r.is_object()) return -1.0;
      const auto it = r.find(key);
      return it != r.end() && it->is_number() ? it->get<double>() : -1.0;
    };
    const DragRegion region{number("x"), number("y"), number("width"), number("height")};
    if (region.width > 0 && region.height > 0) regions.push_back(region);
  }
  return regions;
}

std::vector<DragRegion> parse_drag_regions(std::string_view json_text) {
  return read_drag_regions(Json::parse(json_text, nullptr, false));
}

bool in_drag_region(const std::vector<DragRegion>& regions, double x, double y) {
  return std::any_of(regions.begin(), regions.end(), [x, y](const DragRegion& r) { return r.contains(x, y); });
}

bool ScriptQueue::push(std::string script) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  scripts_.push_back(std::move(script));
  return scripts_.size() == 1;
}

std::deque<std::string> ScriptQueue::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(scripts_, {});
}

void ScriptQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  scripts_.clear();
}

}  // namespace quelvar::platform
