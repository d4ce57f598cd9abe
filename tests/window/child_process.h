// Runs a program to its end for a test: in its own process group, from a
// given folder, with its output in a file, killed (with its helpers) when it
// overruns its time. `while_running` gets the child's pid once it started.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quelvar::testing {

struct ChildResult {
  int status = -1;  // exit status; -1 when killed or timed out
  bool timed_out = false;
  std::string output;  // stdout and stderr together
};

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline ChildResult run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             const std::filesystem::path& output_file,
                             const std::vector<std::pair<std::string, std::string>>& env = {},
                             std::chrono::seconds limit = std::chrono::seconds(20),
                             const std::function<void(pid_t)>& while_running = {}) {
  ChildResult result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    setpgid(0, 0);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  if (while_running) while_running(pid);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int wait_status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The web and network processes leave on their own once the launcher has
  // gone; make sure none outlives the test.
  kill(-pid, SIGKILL);
  if (!result.timed_out && WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  result.output = read_text(output_file);
  return result;
}

}  // namespace quelvar::testing
