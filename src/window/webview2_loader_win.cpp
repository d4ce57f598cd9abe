// Runs on the window's thread only; keeps no state but the loaded library,
// which stays loaded for the life of the process (the environment lives in it).
#include <shlobj.h>

#include "window/webview2_loader.h"
#include "window/webview2_policy.h"

namespace quelvar::platform::webview2 {

namespace {

// The Evergreen runtime's client id in EdgeUpdate: its state (where the
// installed version lives) and, on older updaters only, its version.
constexpr const wchar_t* CLIENT_STATE_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* CLIENT_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The loader's own entry in the runtime: (check for a running browser
// process, runtime kind, user data folder, options, completion handler).
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
constexpr int RUNTIME_INSTALLED = 0;

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// A text value of `key`, read in the 32-bit view of the registry, where
// EdgeUpdate (a 32-bit program) writes; empty when absent. The view is
// chosen when the key is opened: RegGetValueW's own flag for it is ignored
// on Windows 8 and older.
std::wstring registry_text(HKEY root, const wchar_t* key, const wchar_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) != ERROR_SUCCESS) return {};
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);
  const LSTATUS status = RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size);
  RegCloseKey(opened);
  return status == ERROR_SUCCESS ? std::wstring(value) : std::wstring();
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::wstring find_runtime_library() {
  const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  // Where the updater says the installed version lives, as Microsoft's loader reads it.
  for (HKEY root : roots) {
    const std::wstring library = runtime_library_in(registry_text(root, CLIENT_STATE_KEY, L"EBWebView"));
    if (!library.empty() && is_file(library)) return library;
  }
  // Older updaters record only the version, below the usual install folder.
  struct Place {
    HKEY root;
    KNOWNFOLDERID base;
  };
  for (const Place& place :
       {Place{HKEY_LOCAL_MACHINE, FOLDERID_ProgramFilesX86}, Place{HKEY_CURRENT_USER, FOLDERID_LocalAppData}}) {
    const std::wstring version = registry_text(place.root, CLIENT_KEY, L"pv");
    // A version is digits and dots only: it becomes part of a path.
    if (!is_supported_runtime_version(version)) continue;
    const std::wstring base = known_folder(place.base);
    if (base.empty()) continue;
    const std::wstring library = runtime_library_in(base + L"\\Microsoft\\EdgeWebView\\Application\\" + version);
    if (!library.empty() && is_file(library)) return library;
  }
  return {};
}

std::wstring user_data_folder() {
  const std::wstring local = known_folder(FOLDERID_LocalAppData);
  if (local.empty()) return {};
  const std::wstring folder = local + L"\\Quelvar";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

HRESULT create_environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::wstring library = find_runtime_library();
  if (library.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::wstring data = user_data_folder();
  if (data.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  // What it needs from its own folder and System32 only: never the game
  // folder, the current folder or PATH.
  HMODULE module =
      LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(true, RUNTIME_INSTALLED, data.c_str(), nullptr, handler);
}

}  // namespace quelvar::platform::webview2
