// Where the process looks for the system DLLs it loads after start-up.
#pragma once

namespace quelvar::platform {

// How a program that cannot start safely tells the player why.
enum class Notice { terminal, message_box };

// Makes every later DLL load (the system DLLs the programs load on first use,
// and those that system DLLs load in turn) look in the system folder only:
// never beside the executable, in the game folder that the update list
// writes. Call first thing in main, before anything loads a DLL. Where this
// Windows cannot (a Windows 7 without KB2533623), tells the player so on
// stderr, and in a message box if `notice` says, and ends the process with
// status 1. Nothing to do on Linux.
void restrict_dll_search(Notice notice);

}  // namespace quelvar::platform
