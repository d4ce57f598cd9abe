// Threads: everything here is a pure function of its arguments; the queue's
// one mutex (in the header) guards its list and its closed flag.
#include "window/page_messages.h"

#include <algorithm>
#include <exception>
#include <iterator>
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

// Strict UTF-8 without NUL: a joined script must reach the engine whole, and
// a NUL would end it early where a text is passed as a C string.
bool valid_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// Reads one code of the shape joinable_callout describes, all or nothing.
// Every shape it takes is an expression statement in JavaScript; anything
// it is unsure of it refuses, which only costs that code its own script.
class PlainExpression {
 public:
  explicit PlainExpression(std::string_view code) : code_(code) {}

  bool read() {
    gap();
    bool ends_in_property = false;
    if (!chain(ends_in_property)) return false;
    gap();
    if (take('=')) {
      // A call cannot be assigned to; a name or a property can.
      if (!ends_in_property) return false;
      gap();
      if (!literal(0)) return false;
      gap();
    }
    if (take(';')) gap();
    return at_ == code_.size();
  }

 private:
  static constexpr int MAX_DEPTH = 64;

  bool more() const { return at_ < code_.size(); }
  char peek(std::size_t ahead = 0) const { return at_ + ahead < code_.size() ? code_[at_ + ahead] : '\0'; }
  bool take(char c) {
    if (peek() != c || !more()) return false;
    ++at_;
    return true;
  }
  bool take_word(std::string_view word) {
    if (code_.substr(at_, word.size()) != word || is_name_char(peek(word.size()))) return false;
    at_ += word.size();
    return true;
  }
  static bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; }
  static bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) { return hex_value(c) >= 0; }

  // Blanks and comments. A line comment must not hold U+2028 or U+2029:
  // JavaScript ends it there, this reader would not.
  void gap() {
    for (;;) {
      const char c = peek();
      if (more() && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
        ++at_;
      } else if (c == '/' && peek(1) == '/') {
        const std::size_t end = std::min(code_.find_first_of("\r\n", at_), code_.size());
        const std::string_view comment = code_.substr(at_, end - at_);
        if (comment.find("\xE2\x80\xA8") != std::string_view::npos ||
            comment.find("\xE2\x80\xA9") != std::string_view::npos) {
          broken_ = true;
          return;
        }
        at_ = end;
      } else if (c == '/' && peek(1) == '*') {
        const std::size_t end = code_.find("*/", at_ + 2);
        if (end == std::string_view::npos) {
          broken_ = true;
          return;
        }
        at_ = end + 2;
      } else {
        return;
      }
    }
  }

  bool name(std::string_view& word) {
    if (!is_name_start(peek())) return false;
    const std::size_t start = at_;
    while (is_name_char(peek())) ++at_;
    word = code_.substr(start, at_ - start);
    return true;
  }

  // A name that starts a statement: no keyword, nothing that could begin a
  // declaration or read differently at the start of a statement.
  static bool plain_head(std::string_view word) {
    static constexpr std::string_view RESERVED[] = {
        "async",      "await",     "break",  "case",     "catch",  "class",      "const",   "continue",
        "debugger",   "default",   "delete", "do",       "else",   "enum",       "export",  "extends",
        "false",      "finally",   "for",    "function", "if",     "implements", "import",  "in",
        "instanceof", "interface", "let",    "new",      "null",   "package",    "private", "protected",
        "public",     "return",    "static", "super",    "switch", "this",       "throw",   "true",
        "try",        "typeof",    "var",    "void",     "while",  "with",       "yield"};
    return std::find(std::begin(RESERVED), std::end(RESERVED), word) == std::end(RESERVED);
  }

  bool chain(bool& ends_in_property) {
    std::string_view head;
    if (!name(head) || !plain_head(head)) return false;
    ends_in_property = true;
    for (;;) {
      const std::size_t before = at_;
      gap();
      if (broken_) return false;
      if (take('.')) {
        gap();
        std::string_view property;
        if (!name(property)) return false;
        ends_in_property = true;
      } else if (take('(')) {
        if (!list(')', 0)) return false;
        ends_in_property = false;
      } else {
        at_ = before;
        return true;
      }
    }
  }

  // Literals separated by commas up to `close`; no trailing comma.
  bool list(char close, int depth) {
    gap();
    if (take(close)) return !broken_;
    for (;;) {
      if (!literal(depth)) return false;
      gap();
      if (take(close)) return !broken_;
      if (!take(',')) return false;
      gap();
    }
  }

  bool literal(int depth) {
    if (broken_ || depth > MAX_DEPTH) return false;
    const char c = peek();
    if (c == '\'' || c == '"') return string();
    if (c == '-' || is_digit(c)) return number();
    if (c == '[') return take('[') && list(']', depth + 1);
    if (c == '{') return take('{') && members(depth + 1);
    return take_word("true") || take_word("false") || take_word("null");
  }

  bool members(int depth) {
    gap();
    if (take('}')) return !broken_;
    for (;;) {
      std::string_view key;
      if (!(peek() == '\'' || peek() == '"' ? string() : name(key))) return false;
      gap();
      if (!take(':')) return false;
      gap();
      if (!literal(depth)) return false;
      gap();
      if (take('}')) return !broken_;
      if (!take(',')) return false;
      gap();
    }
  }

  bool string() {
    const char quote = code_[at_++];
    while (more()) {
      const char c = code_[at_++];
      if (c == quote) return true;
      if (c == '\n' || c == '\r') return false;
      if (c != '\\') continue;
      const char e = peek();
      if (e == 'u') {
        if (!(is_hex(peek(1)) && is_hex(peek(2)) && is_hex(peek(3)) && is_hex(peek(4)))) return false;
        at_ += 5;
      } else if (e == '0') {
        if (is_digit(peek(1))) return false;  // an octal escape: refused in strict code
        ++at_;
      } else if (std::string_view("\\'\"/bfnrtv").find(e) != std::string_view::npos && more()) {
        ++at_;
      } else {
        return false;
      }
    }
    return false;
  }

  // As JSON writes numbers: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    take('-');
    if (take('0')) {
      if (is_digit(peek())) return false;
    } else {
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++at_;
    }
    if (take('.')) {
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++at_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (!take('+')) take('-');
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++at_;
    }
    // "1.5.x" or "1x" would be a different token.
    return !is_name_char(peek()) && peek() != '.';
  }

  std::string_view code_;
  std::size_t at_ = 0;
  bool broken_ = false;  // an unfinished comment or a line terminator hidden in one
};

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
      {".html", "text/html"},      {".htm", "text/html"},         {".css", "text/css"},      {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},     {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".webm", "video/webm"},       {".mp4", "video/mp4"},     {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},      {".woff2", "font/woff2"},      {".woff", "font/woff"},    {".ttf", "font/ttf"},
      {".otf", "font/otf"},        {".txt", "text/plain"},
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

bool joinable_callout(std::string_view code) { return valid_text(code) && PlainExpression(code).read(); }

std::vector<std::string> callout_scripts(const std::vector<std::string>& codes) {
  std::vector<std::string> scripts;
  std::string joined;
  auto end_run = [&] {
    if (joined.empty()) return;
    scripts.push_back(std::move(joined) + "void 0");
    joined.clear();
  };
  for (const std::string& code : codes) {
    if (!joinable_callout(code)) {
      end_run();
      scripts.push_back(callout_statement(code));
      continue;
    }
    // The newline before the brace ends a trailing line comment.
    joined += "try{\n";
    joined += code;
    joined += "\n}catch(e){}\n";
  }
  end_run();
  return scripts;
}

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

}  // namespace quelvar::platform
