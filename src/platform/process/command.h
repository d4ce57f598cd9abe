// Running a short query command through the system shell and capturing what
// it prints, bounded by a time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::platform {

struct CommandResult {
  enum class Status { finished, start_failed, timed_out };
  Status status = Status::start_failed;
  int exit_code = -1;  // the exit status when finished; -1 when ended by a signal
  std::string output;  // standard output as captured (complete only when finished)

  bool succeeded() const { return status == Status::finished && exit_code == 0; }
};

// Runs `command_line` with the system shell ("/bin/sh -c"; on Windows
// windows_query_command_line, started in the system folder), standard output
// captured, standard input and error inherited. The command runs in a process
// group of its own; when it (or anything it started that still holds its
// output) has not finished within `limit`, the whole group is killed and the
// result is `timed_out`. Never throws for the command's own failures.
CommandResult run_shell_query(const std::string& command_line, std::chrono::milliseconds limit);

// The command line that runs a query on Windows: `interpreter` (the system
// folder's cmd.exe) without AutoRun, then the query's text as it is.
std::string windows_query_command_line(std::string_view interpreter, std::string_view command_text);

// This system's query for the graphics adapters' names, for run_shell_query:
// it prints a "Name" header, then one adapter per line.
extern const char* const VIDEO_ADAPTER_QUERY;

// The adapters as the system itself lists them, in the query's record form
// (see adapter_listing), for when the query tool is missing or says nothing;
// nullopt where there is no such list (Linux) or it cannot be had.
std::optional<std::string> list_adapters_directly();

// The query's record form of `names`: the "Name" header line, then one name
// per line, each line ending in CR LF.
std::string adapter_listing(const std::vector<std::string>& names);

// A query's output as UTF-8 text: output that begins with the UTF-16LE byte
// order mark (wmic writes so into a pipe) is decoded, its unpaired
// surrogates and a lone last byte dropped; any other output is returned as
// it is.
std::string decode_query_output(std::string_view bytes);

}  // namespace quelvar::platform
