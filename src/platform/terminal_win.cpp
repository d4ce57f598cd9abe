#include <windows.h>
#include <io.h>

#include <cstdio>

#include "platform/terminal.h"

namespace quelvar::platform {

bool stderr_is_terminal() {
  // A console handle answers GetConsoleMode; a pipe or a file does not.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void prepare_console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace quelvar::platform
