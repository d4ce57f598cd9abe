// The launcher window on Windows: a frameless, fixed-size Win32 window whose
// whole face is the page in a WebView2 control, with the page's bridge.
// The same contract as the GTK window (window_gtk.h).
//
// Threads: the window and every WebView2 object are touched on the thread
// that built the window only. Page calls are served on worker threads; their
// answers, every run_script, minimize and close go through one queue and a
// posted message back to that thread, so they happen in the order sent; the
// scripts found queued together run as one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/window.h"
#include "window/page_messages.h"

namespace quelvar::platform {

struct WebWindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  // The page's file among the page files built into the executable.
  std::string page;
  // Unused on Windows: the page comes only from the executable's resources.
  std::string page_folder;
  PageDispatcher dispatch;
  // Tells the player that the page cannot be shown (no WebView2 runtime, or
  // the control could not be made, locked down or kept); empty for the
  // message box. Tests put a recorder here.
  std::function<void(const std::string& text)> report_missing_runtime;
  // The game folder: a second window started for the same folder brings
  // this one to the front and ends with 0. Empty: no such check.
  std::string instance_folder;
};

// What the player reads when the page cannot be shown.
extern const char* const MISSING_RUNTIME_TEXT;

// The message box with MISSING_RUNTIME_TEXT (also written to stderr).
void show_missing_runtime(const std::string& text);

// In the page, `window.launcher.<operation>(...args)` posts the call and
// returns a Promise of its JSON result. The page may offer a global
// `launcherDragRegions()` returning [{x, y, width, height}, ...] in CSS
// pixels of the viewport: a primary-button press inside one moves the window.
class WebWindow final : public bridge::Window {
 public:
  // Builds the window, not yet shown. Call on the thread that will run the
  // loop. Throws WindowError.
  explicit WebWindow(WebWindowOptions options);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Creates the web view, shows the window centred, locks the page down,
  // loads it once its bridge is in place and runs the message loop until the
  // window is destroyed. Returns 0, or 1 after telling the player when the
  // runtime is missing or too old, when any step of making or locking down
  // the control fails, when the first page does not load, or when the
  // browser process goes; a renderer that goes after the page loaded gets
  // the page again.
  int run();

  // Any thread. Scripts run in the page in the order sent; after the window
  // is destroyed they are dropped.
  void run_script(const std::string& code) override;
  void minimize() override;
  void close() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quelvar::platform
