// Process facilities: the launcher's own path and ending the process.
#pragma once

#include <string>

namespace quelvar::platform {

// Full path of the running executable, independent of the current directory.
std::string executable_path();

// Ends the process at once with `code`, without waiting for other threads
// or running destructors; standard streams are flushed first.
[[noreturn]] void exit_now(int code);

}  // namespace quelvar::platform
