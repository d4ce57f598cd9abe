#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process/command.h"

extern char** environ;

namespace quelvar::platform {

// Vendor and device of every PCI display controller.
const char* const VIDEO_ADAPTER_QUERY =
    "out=$(LC_ALL=C lspci -mm -nn) || exit 1; echo Name; printf '%s\\n' \"$out\" | "
    "awk -F '\"' '$2 ~ /\\[03[0-9a-f][0-9a-f]\\]$/ { v = $4; d = $6; "
    "sub(/ \\[[0-9a-f]+\\]$/, \"\", v); sub(/ \\[[0-9a-f]+\\]$/, \"\", d); print v \" \" d }'";

// No list of the system's own here: the query is the only source.
std::optional<std::string> list_adapters_directly() { return std::nullopt; }

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// True when the child has exited; it stays a zombie (WNOWAIT) so its process
// group id cannot be reused before we are done with the group.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t start(const std::string& command_line, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  // Own process group, so a time-out can end the shell and all it started;
  // signals as a fresh program expects them whatever this thread blocks.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::string sh = "/bin/sh", dash_c = "-c", line = command_line;
  char* argv[] = {sh.data(), dash_c.data(), line.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

CommandResult run_shell_query(const std::string& command_line, std::chrono::milliseconds limit) {
  CommandResult result;
  const auto deadline = Clock::now() + limit;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  pid_t pid = start(command_line, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }

  // Read until end of output; a grandchild that keeps the pipe open keeps
  // us here only until the deadline.
  bool eof = false;
  char buf[4096];
  while (!eof) {
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) eof = true;
  }
  close(fds[0]);

  bool exited = has_exited(pid);
  if (eof) {
    auto pause = std::chrono::milliseconds(1);
    while (!exited && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
          pause, std::chrono::milliseconds(remaining_ms(deadline) + 1)));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
      exited = has_exited(pid);
    }
  }
  if (!eof || !exited) {
    kill(-pid, SIGKILL);
    reap(pid);
    result.status = CommandResult::Status::timed_out;
    return result;
  }
  result.status = CommandResult::Status::finished;
  result.exit_code = reap(pid);
  return result;
}

}  // namespace quelvar::platform
