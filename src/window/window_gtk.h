// The launcher window on GTK 3 + WebKitGTK: a frameless, fixed-size window
// whose whole face is the local page, with the page's script bridge.
//
// Threads: every GTK and WebKit object is touched on the GTK (main) thread
// only. Page calls are served on worker threads; their replies, every
// run_script, minimize and close go through one queue to the GTK thread,
// woken through the default main context, which the GTK thread owns from
// construction on, so queued work can never run on the thread that queued
// it; they happen in the order sent, the call-outs found queued together
// as one evaluation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bridge/window.h"
#include "window/page_messages.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quelvar::platform {

struct WebWindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  // The page's file among the page files; the window shows it at page_address(page).
  std::string page;
  // Where the page files come from: empty for the bundle built into the
  // executable, the launcher's only source; a folder only for test pages.
  std::string page_folder;
  PageDispatcher dispatch;
  // The game folder: a second window started for the same folder brings
  // this one to the front and ends with 0. Empty: no such check.
  std::string instance_folder;
};

// In the page, `window.launcher.<operation>(...args)` posts the call and
// returns a Promise of its JSON result. The page may offer a global
// `launcherDragRegions()` returning [{x, y, width, height}, ...] in CSS
// pixels of the viewport: a primary-button press inside one moves the window.
class WebWindow final : public bridge::Window {
 public:
  // Opens the display and builds the window on the page, not yet shown.
  // Call on the thread that will run the loop. Throws WindowError.
  explicit WebWindow(WebWindowOptions options);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Shows the window centred, loads the page and runs the event loop until
  // the window is destroyed. Returns 0, or 1 when the page could never be
  // shown (its web process failed before the first load finished).
  int run();

  // Any thread. Scripts from one thread run in the page in the order sent;
  // after the window is destroyed they are dropped.
  void run_script(const std::string& code) override;
  void minimize() override;
  void close() override;

  // The real widgets, for tests that inspect them. GTK thread only; null
  // once the window is destroyed.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quelvar::platform
