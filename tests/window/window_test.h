// Helpers shared by the window tests: scratch folders, a scratch home for
// the children, and a look at the processes they start.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace quelvar::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string& name) {
  std::string pattern = (fs::temp_directory_path() / ("quelvar-" + name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Removes its folder when the test is done with it.
struct TempDir {
  explicit TempDir(const std::string& name) : path(make_temp_dir(name)) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path path;
};

// The children write nothing under the real home: caches, settings and data
// go to a throw-away folder.
inline void use_scratch_home() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const TempDir scratch("home");
    const fs::path& home = scratch.path;
    for (const char* dir : {"cache", "data", "config"}) fs::create_directories(home / dir);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  });
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The launcher binary copied into a folder of its own, as it lies in a game folder.
inline fs::path install_launcher(const fs::path& game_dir) {
  fs::create_directories(game_dir);
  fs::copy_file(QUELVAR_EXE, game_dir / "quelvar");
  return game_dir / "quelvar";
}

// The WebKit web process started by `parent`, or 0.
inline pid_t find_web_process(pid_t parent) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProces"))
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Waits for the web process of `harness` and ends it once `ready` holds.
// Never in its first half second: WebKit aborts the whole harness when a web
// process dies before it has told its pid, which a loaded machine can delay.
inline void end_web_process(pid_t harness, const std::function<bool()>& ready) {
  using clock = std::chrono::steady_clock;
  pid_t web = 0;
  clock::time_point found;
  const auto give_up = clock::now() + std::chrono::seconds(15);
  while (clock::now() < give_up &&
         (web == 0 || !ready() || clock::now() - found < std::chrono::milliseconds(500))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (web == 0 && (web = find_web_process(harness)) != 0) found = clock::now();
  }
  if (web != 0) kill(web, SIGKILL);
}

}  // namespace quelvar::testing
