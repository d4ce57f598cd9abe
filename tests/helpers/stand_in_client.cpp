// A stand-in game client: records the folder it was started in, then each
// argument as it arrived, one per line, into "client_record.txt" in that
// folder. Written beside and renamed, so a reader never sees half a record.
#include <filesystem>
#include <fstream>

#include "platform/process/terminal.h"
#include "util/path.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = quelvar::platform::utf8_arguments(argc, argv);
  {
    std::ofstream out("client_record.part", std::ios::binary | std::ios::trunc);
    out << quelvar::util::path_text(std::filesystem::current_path()) << '\n';
    for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << '\n';
    if (!out) return 1;
  }
  std::filesystem::rename("client_record.part", "client_record.txt");
  return 0;
}
