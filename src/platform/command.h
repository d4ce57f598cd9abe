// Running a short query command through the system shell and capturing what
// it prints, bounded by a time limit.
#pragma once

#include <chrono>
#include <string>

namespace quelvar::platform {

struct CommandResult {
  enum class Status { finished, start_failed, timed_out };
  Status status = Status::start_failed;
  int exit_code = -1;  // the exit status when finished; -1 when ended by a signal
  std::string output;  // standard output as captured (complete only when finished)

  bool succeeded() const { return status == Status::finished && exit_code == 0; }
};

// Runs `command_line` with the system shell ("/bin/sh -c"), standard output
// captured, standard input and error inherited. The command runs in a process
// group of its own; when it (or anything it started that still holds its
// output) has not finished within `limit`, the whole group is killed and the
// result is `timed_out`. Never throws for the command's own failures.
CommandResult run_shell_query(const std::string& command_line, std::chrono::milliseconds limit);

}  // namespace quelvar::platform
