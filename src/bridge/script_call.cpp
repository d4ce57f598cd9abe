#include "bridge/script_call.h"

#include "bridge/callouts.h"

namespace quelvar::bridge {

std::optional<ScriptCall> parse_script_call(std::string_view code) {
  if (code == enable_play_script()) return ScriptCall{"enablePlay", {}};
  auto open = code.find('(');
  if (open == std::string_view::npos || code.empty() || code.back() != ')') return std::nullopt;
  ScriptCall call{std::string(code.substr(0, open)), {}};
  std::string_view rest = code.substr(open + 1, code.size() - open - 2);
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == ',')) ++i;
    if (i >= rest.size()) break;
    std::string arg;
    if (rest[i] == '\'') {
      for (++i; i < rest.size() && rest[i] != '\''; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          char e = rest[++i];
          arg += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
          arg += rest[i];
        }
      }
      if (i >= rest.size()) return std::nullopt;
      ++i;
    } else {
      while (i < rest.size() && rest[i] != ',') arg += rest[i++];
    }
    call.args.push_back(std::move(arg));
  }
  return call;
}

}  // namespace quelvar::bridge
