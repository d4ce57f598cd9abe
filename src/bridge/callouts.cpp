#include "bridge/callouts.h"

#include "util/text.h"

namespace quelvar::bridge {

std::string js_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string percent_text(double percent) { return util::fixed(percent, 1); }

std::string log_script(std::string_view text, std::string_view kind) {
  // A log entry is always one line.
  std::string one_line(text);
  for (char& c : one_line)
    if (c == '\n') c = ' ';
  return "addLog('" + js_quote(one_line) + "', '" + js_quote(kind) + "')";
}

std::string status_script(std::string_view text, std::string_view kind) {
  return "setStatus('" + js_quote(text) + "', '" + js_quote(kind) + "')";
}

std::string progress_script(double percent, std::string_view text, std::string_view speed) {
  return "setProgress(" + percent_text(percent) + ", '" + js_quote(text) + "', '" + js_quote(speed) +
         "')";
}

std::string hide_progress_script() { return "hideProgress()"; }

std::string verify_progress_script(std::int64_t current, std::int64_t total) {
  double percent = total > 0 ? static_cast<double>(current) / static_cast<double>(total) * 100.0 : 0.0;
  return "setVerifyProgress(" + std::to_string(current) + ", " + std::to_string(total) + ", " +
         percent_text(percent) + ")";
}

std::string versions_script(std::string_view local, std::string_view server) {
  return "setVersions('" + js_quote(local) + "', '" + js_quote(server) + "')";
}

std::string enable_play_script() { return "document.getElementById('btn-play').disabled = false"; }

}  // namespace quelvar::bridge
