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

}  // namespace quelvar::platform
