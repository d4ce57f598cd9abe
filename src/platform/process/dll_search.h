// Where the process looks for the system DLLs it loads after start-up.
#pragma once

#include <array>
#include <string_view>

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

// The system DLLs, none of them a KnownDLL, that winhttp imports or loads on
// first use, on Windows 7 to 11 and under wine: those it would otherwise
// look up on a path of its own.
inline constexpr std::array<std::string_view, 15> WINHTTP_IMPORTS = {
    "crypt32.dll",   "secur32.dll",  "sspicli.dll",   "webio.dll",   "dhcpcsvc.dll",
    "dhcpcsvc6.dll", "iphlpapi.dll", "dnsapi.dll",    "winnsi.dll",  "mswsock.dll",
    "ncrypt.dll",    "bcrypt.dll",   "cryptbase.dll", "jsproxy.dll", "ucrtbase.dll"};

// Loads each of WINHTTP_IMPORTS that this Windows has, from the system
// folder only, and keeps it loaded: winhttp then finds them loaded, whatever
// path its own loads take. Call before WinHTTP is first used; once is enough.
// Nothing to do on Linux.
void load_winhttp_imports();

}  // namespace quelvar::platform
