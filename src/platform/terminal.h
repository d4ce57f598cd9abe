// Whether a standard stream is an interactive terminal (the operator tools
// draw progress bars only there).
#pragma once

namespace quelvar::platform {

bool stderr_is_terminal();

// Makes the console show the program's UTF-8 output as such (Windows); call
// first thing in a console program's main.
void prepare_console();

}  // namespace quelvar::platform
