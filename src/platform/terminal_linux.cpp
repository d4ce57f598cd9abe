#include <unistd.h>

#include "platform/terminal.h"

namespace quelvar::platform {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

// Terminals here take UTF-8 as it is.
void prepare_console() {}

}  // namespace quelvar::platform
