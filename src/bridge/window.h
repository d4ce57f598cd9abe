// The seam between the back end and whatever shows the page: the launcher
// window of each platform, the console front end, or a recorder in tests.
#pragma once

#include <string>

namespace quelvar::bridge {

class Window {
 public:
  virtual ~Window() = default;
  // Runs a script text in the page. Callable from any thread; may throw.
  virtual void run_script(const std::string& code) = 0;
  virtual void minimize() = 0;
  // Destroys the window, which ends the event loop.
  virtual void close() = 0;
};

}  // namespace quelvar::bridge
