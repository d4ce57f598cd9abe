// Starting the game client: the wrapper files brought in line with the active
// rendering mode, the client started and not waited for, the window
// minimized a second later.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/page.h"
#include "build_config.h"

namespace quelvar::render {

struct GameStart {
  std::string game_dir;
  // Called only once the client is known to be there.
  std::function<std::string()> active_mode;
  std::function<void()> minimize;
  // Program that starts the client (for instance wine); empty: start it directly.
  std::string runner = build::GAME_RUNNER;
  std::chrono::milliseconds minimize_delay{1000};
  // Held while the mode is read and the wrapper files are placed, so a mode
  // chosen at that moment cannot leave files of two modes; may be null.
  std::mutex* settings_mutex = nullptr;
};

// Reports to `page` as the play button expects. Returns whether the client
// was started; false when it is missing (reported, nothing else happens).
// Throws when a wrapper copy or the start itself fails; the later steps then
// do not happen.
bool start_game(const GameStart& start, const bridge::Page& page);

}  // namespace quelvar::render
