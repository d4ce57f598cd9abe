// The page as the back end sees it: the seven call-outs over one Window.
// Subsystems take a Page& to report, never the Api.
//
// Threads: call-outs come from any thread. `window_` is written once by
// set_window before any other thread exists and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/window.h"

namespace quelvar::bridge {

class Page {
 public:
  void set_window(Window* window) { window_.store(window, std::memory_order_release); }
  Window* window() const { return window_.load(std::memory_order_acquire); }

  // Runs a script text in the page; does nothing without a window and
  // swallows every failure.
  void js(const std::string& code) const;

  void log(std::string_view text, std::string_view kind = "info") const;
  void set_status(std::string_view text, std::string_view kind = "ok") const;
  void set_progress(double percent, std::string_view text = "", std::string_view speed = "") const;
  void hide_progress() const;
  void set_verify_progress(std::int64_t current, std::int64_t total) const;
  void set_versions(std::string_view local, std::string_view server) const;
  void enable_play() const;

 private:
  std::atomic<Window*> window_{nullptr};
};

}  // namespace quelvar::bridge
