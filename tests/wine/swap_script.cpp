// Writes the launcher's swap script for LAUNCHER and NEW_FILE into SCRIPT,
// so that a test can run it under wine's cmd. ASCII paths only: the code
// page is not what is tried here.
//   swap_script LAUNCHER NEW_FILE SCRIPT
#include "platform/files.h"
#include "platform/launcher_swap.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  quelvar::platform::write_file_atomic(argv[3], quelvar::platform::windows_replace_script(argv[1], argv[2]));
  return 0;
}
