// A newer Linux launcher for the self-update's end-to-end test, built with
// the version mark of the version offered (LAUNCHER_MARK). When it runs it
// writes "<path it was started as> <arguments>" and a line feed into
// "new-launcher-started" beside itself, whole (a temporary name, then a
// rename), so that the test never reads half of it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

[[gnu::used]] static const char launcher_mark[] = LAUNCHER_MARK;

int main(int argc, char** argv) {
  std::string record = argv[0];
  record += ' ';
  for (int i = 1; i < argc; ++i) record += std::string(i > 1 ? " " : "") + argv[i];
  record += '\n';
  const std::filesystem::path target = std::filesystem::path(argv[0]).parent_path() / "new-launcher-started";
  const std::filesystem::path part = target.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << record;
    if (!out.flush()) return 1;
  }
  return std::rename(part.c_str(), target.c_str()) == 0 ? 0 : 1;
}
