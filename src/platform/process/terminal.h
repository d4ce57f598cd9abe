// Whether a standard stream is an interactive terminal (the operator tools
// draw progress bars only there).
#pragma once

#include <string>
#include <vector>

namespace quelvar::platform {

bool stderr_is_terminal();
bool stdout_is_terminal();

// The program's arguments as UTF-8, the program's own name first. On Windows
// they are read again from the wide command line: `argv` there is in the ANSI
// code page, which cannot carry every letter of a folder name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes the console show the program's UTF-8 output as such and write its
// lines as on Linux (Windows); call first thing in a console program's main.
void prepare_console();

}  // namespace quelvar::platform
