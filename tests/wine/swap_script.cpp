// Writes the launcher's swap script for LAUNCHER and NEW_FILE into SCRIPT,
// with the system folder as the launcher finds it, so that a test can run it
// under wine's cmd. ASCII paths only: the code page is not what is tried here.
//   swap_script LAUNCHER NEW_FILE SCRIPT
#include <windows.h>

#include <string>

#include "platform/files/files.h"
#include "platform/process/launcher_swap.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  quelvar::platform::write_file_atomic(
      argv[3], quelvar::platform::windows_replace_script(argv[1], argv[2], std::string(system, n)));
  return 0;
}
