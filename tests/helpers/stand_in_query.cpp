// A stand-in for the adapter query, run through the platform's shell:
//   stand_in_query print HEX [EXIT [PAUSE_MS]]  the bytes, a pause, then EXIT
//   stand_in_query hold PID_FILE   starts a child that keeps our standard
//                                  output open for 30 s, writes the child's
//                                  process id, and exits 0
//   stand_in_query touch FILE      creates FILE and prints the header only
//   stand_in_query sleep MS
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process/process.h"
#include "platform/process/terminal.h"
#include "support/platform_stand_ins.h"
#include "util/path.h"

namespace {

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

void pause(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(ms))); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = quelvar::platform::utf8_arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  quelvar::testing::binary_standard_output();
  if (mode == "print" && args.size() >= 3) {
    const std::string bytes = from_hex(args[2]);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    if (args.size() >= 5) pause(args[4]);
    return args.size() >= 4 ? std::stoi(args[3]) : 0;
  }
  if (mode == "hold" && args.size() == 3) {
    const long child =
        quelvar::testing::start_inheriting_child(quelvar::platform::executable_path(), {"sleep", "30000"});
    std::ofstream(quelvar::util::to_path(args[2])) << child << '\n';
    return child > 0 ? 0 : 1;
  }
  if (mode == "touch" && args.size() == 3) {
    std::ofstream(quelvar::util::to_path(args[2])) << "";
    std::fputs("Name\n", stdout);
    return 0;
  }
  if (mode == "sleep" && args.size() == 3) {
    pause(args[2]);
    return 0;
  }
  return 2;
}
