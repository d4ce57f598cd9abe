// Reading one value line back out of a written KVSpec.cfg.
#pragma once

#include <string>

// The line `key=...` of section `name` in a written file.
inline std::string line_of(const std::string& text, const std::string& name, const std::string& key) {
  std::size_t start = text.find("[" + name + "]\r\n");
  if (start == std::string::npos) return "<no section>";
  std::size_t at = text.find("\r\n" + key + "=", start);
  if (at == std::string::npos) return "<no key>";
  at += 2;
  return text.substr(at, text.find("\r\n", at) - at);
}
