#include "bridge/page.h"

#include "bridge/callouts.h"

namespace quelvar::bridge {

void Page::js(const std::string& code) const {
  Window* w = window();
  if (w == nullptr) return;
  try {
    w->run_script(code);
  } catch (...) {
    // A page that is gone or not loaded must never stop the caller.
  }
}

void Page::log(std::string_view text, std::string_view kind) const { js(log_script(text, kind)); }
void Page::set_status(std::string_view text, std::string_view kind) const {
  js(status_script(text, kind));
}
void Page::set_progress(double percent, std::string_view text, std::string_view speed) const {
  js(progress_script(percent, text, speed));
}
void Page::hide_progress() const { js(hide_progress_script()); }
void Page::set_verify_progress(std::int64_t current, std::int64_t total) const {
  js(verify_progress_script(current, total));
}
void Page::set_versions(std::string_view local, std::string_view server) const {
  js(versions_script(local, server));
}
void Page::enable_play() const { js(enable_play_script()); }

}  // namespace quelvar::bridge
