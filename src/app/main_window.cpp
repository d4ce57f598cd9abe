// quelvar: the launcher window. Finds the game folder, shows the page built
// into the executable in the window with the Api's operations behind it, and
// ends the process when the window is gone. A damaged page ends it with
// status 1 (WebWindow::run).
#include <iostream>
#include <string>
#include <utility>

#include "app/api.h"
#include "app/entry.h"
#include "app/operations.h"
#include "app/settings.h"
#include "platform/process/dll_search.h"
#include "platform/process/process.h"
// This platform's window header (window_gtk.h or window_win.h), named by the
// build: both declare the same WebWindow.
#include QUELVAR_WINDOW_HEADER

int main() {
  // Before any system DLL is loaded on first use.
  quelvar::platform::restrict_dll_search(quelvar::platform::Notice::message_box);
  // Before any thread starts: environment changes are not thread-safe.
  quelvar::platform::drop_inspector_environment();

  const std::string game_dir = quelvar::get_game_dir();
  quelvar::Api api(game_dir, quelvar::net::compiled_in_server(), quelvar::LauncherUpdate::replace_self);

  try {
    // Field by field: each platform's options may hold more than these.
    quelvar::platform::WebWindowOptions options;
    options.title = std::string(quelvar::WINDOW_TITLE);
    options.width = quelvar::WINDOW_WIDTH;
    options.height = quelvar::WINDOW_HEIGHT;
    options.page = "index.html";  // among the page files built into the executable
    // One window per game folder: two update runs on one folder would clash.
    options.instance_folder = game_dir;
    options.dispatch = [&api](const std::string& operation, const quelvar::Json& args) {
      return quelvar::call_operation(api, operation, args);
    };
    quelvar::platform::WebWindow window(std::move(options));
    api.set_window(&window);
    // Ends here, while the window object the Api points at still exists;
    // background work (a check, an update run) ends with the process.
    quelvar::platform::exit_now(window.run());
  } catch (const std::exception& e) {
    std::cerr << "quelvar: " << e.what() << "\n";
    quelvar::platform::exit_now(1);
  }
}
