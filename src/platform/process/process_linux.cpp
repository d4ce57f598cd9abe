#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/process/process.h"
#include "util/path.h"

namespace quelvar::platform {

std::string executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::path_text(std::filesystem::absolute("quelvar", ec));
  return util::path_text(path);
}

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace quelvar::platform
