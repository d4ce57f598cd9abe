// Reads back a call-out's script text (the console front end shows call-outs
// to people instead of running them in a page).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::bridge {

struct ScriptCall {
  std::string function;           // "addLog", "setStatus", ..., "enablePlay"
  std::vector<std::string> args;  // unquoted texts; numbers as written
};

// nullopt for a text that is not one of the call-outs.
std::optional<ScriptCall> parse_script_call(std::string_view code);

}  // namespace quelvar::bridge
