#include <windows.h>

#include <cstdio>

#include "platform/process/dll_search.h"
#include "platform/process/process.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

namespace {

constexpr const char* UNAVAILABLE_TEXT =
    "Este Windows no permite cargar las bibliotecas del sistema solo desde su carpeta, "
    "y el lanzador no se abre sin esa protección.\n\n"
    "Instale las actualizaciones de Windows (en Windows 7, al menos la KB2533623) "
    "y vuelva a abrir el lanzador.";

}  // namespace

void restrict_dll_search(Notice notice) {
  // Looked up, not imported: a Windows 7 without KB2533623 lacks it, and
  // the player then reads why instead of the loader's error.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) return;
  // Fails closed: the old search order would take a DLL from the game folder.
  std::fprintf(stderr, "Error: %s\n", UNAVAILABLE_TEXT);
  if (notice == Notice::message_box) {
    MessageBoxW(nullptr, widen(UNAVAILABLE_TEXT).c_str(), L"Osmira Vaeloria", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  exit_now(1);
}

void load_winhttp_imports() {
  static const bool loaded = [] {
    for (const std::string_view name : WINHTTP_IMPORTS) {
      // One this Windows lacks is no fault: winhttp does not load it either.
      LoadLibraryExW(widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    return true;
  }();
  (void)loaded;
}

}  // namespace quelvar::platform
