#include <unistd.h>

#include "platform/process/terminal.h"

namespace quelvar::platform {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

// Terminals here take UTF-8 as it is.
void prepare_console() {}

}  // namespace quelvar::platform
