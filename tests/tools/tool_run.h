// Runs the operator's tool of this build (TOOL_PATH) as a process, for the
// tools suite.
#pragma once

#include <string>

#include "support/reference_server.h"

namespace quelvar::testing {

struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// `prefix` is shell text run before the tool, such as "umask 077; ".
inline ToolRun tool(const std::string& args, const std::string& prefix = "") {
  ToolRun run;
  run.status = run_command(prefix + shell_quote(TOOL_PATH) + " " + args, run.output);
  return run;
}

}  // namespace quelvar::testing
