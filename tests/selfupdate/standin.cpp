// A stand-in launcher: the real Api and start-up check, with the game folder
// taken from its own executable's folder like the launcher's, and the server
// and update key given on the command line. Prints each call-out. Built for
// both platforms: the Windows one runs under wine (tests/wine).
//   selfupdate_standin HOST CA_FILE UPDATE_KEY_BASE64[,UPDATE_KEY_BASE64...]
#include <algorithm>
#include <iostream>
#include <string_view>

#include "app/api.h"
#include "app/entry.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/process/terminal.h"

namespace {

class PrintingWindow : public quelvar::bridge::Window {
 public:
  void run_script(const std::string& code) override { std::cout << code << std::endl; }
  void minimize() override {}
  void close() override { std::cout << "window closed" << std::endl; }
};

}  // namespace

int main(int argc, char** argv) {
  quelvar::platform::prepare_console();
  if (argc != 4) return 2;
  auto ca = quelvar::platform::read_file(argv[2]);
  if (!ca) return 2;
  quelvar::net::Server server{argv[1], *ca};
  // The keys this launcher trusts, comma-separated.
  for (std::string_view keys = argv[3]; !keys.empty();) {
    const std::size_t comma = std::min(keys.find(','), keys.size());
    server.update_public_keys.emplace_back(keys.substr(0, comma));
    keys.remove_prefix(std::min(comma + 1, keys.size()));
  }
  PrintingWindow window;
  quelvar::Api api(quelvar::get_game_dir(), server, quelvar::LauncherUpdate::replace_self);
  api.set_window(&window);
  api.init_launcher();
  api._wait_background();
  std::cout << "check ended" << std::endl;
  quelvar::platform::exit_now(3);
}
