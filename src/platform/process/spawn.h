// Starting a program that the launcher does not wait for (the game client).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::platform {

// Starts `program` with `args` and `working_dir` as its working folder, in a
// session of its own, and returns at once; the process is never waited for by
// the caller and never left behind as a zombie. A program name without a
// slash is looked up on PATH. Throws std::runtime_error when the program
// cannot be started (missing, not executable, no such working folder).
void spawn_detached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& working_dir);

// The path PATH gives for `name` as a shell would find it; a name with a
// slash is returned as it is. nullopt when nothing executable is found.
std::optional<std::string> find_program(std::string_view name);

// One argument as the Windows C runtime and CommandLineToArgvW read it back:
// as it is when it holds no blank, tab, line feed, vertical tab or quote and
// is not empty; otherwise in quotes, each quote escaped, and the backslashes
// before a quote or before the closing quote doubled.
std::string quote_windows_argument(std::string_view argument);

// The whole Windows command line: the program path (in quotes when it holds a
// blank or a tab; a path never holds a quote) and each argument quoted as
// above, separated by single blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace quelvar::platform
