// Runs on the window's thread only; keeps no state but the loaded library,
// which stays loaded for the life of the process (the environment lives in it).
#include <shlobj.h>

#include <algorithm>

#include "window/webview2_loader.h"

namespace quelvar::platform::webview2 {

namespace {

// The Evergreen runtime's client id in EdgeUpdate.
constexpr const wchar_t* CLIENT_KEY = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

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

// The runtime's version text ("pv") under `root\prefix…`, or empty. A version
// is digits and dots only: it becomes part of a path.
std::wstring installed_version(HKEY root, const std::wstring& key) {
  wchar_t value[64] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return {};
  const std::wstring version = value;
  const bool plain = !version.empty() && std::all_of(version.begin(), version.end(),
                                                     [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'.'; });
  // EdgeUpdate leaves "0.0.0.0" behind when the runtime was removed.
  return plain && version != L"0.0.0.0" ? version : std::wstring();
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::wstring find_runtime_library() {
  struct Place {
    HKEY root;
    std::wstring key;
    KNOWNFOLDERID base;
  };
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + CLIENT_KEY, FOLDERID_ProgramFilesX86},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + CLIENT_KEY, FOLDERID_ProgramFilesX86},
      {HKEY_CURRENT_USER, std::wstring(L"Software\\") + CLIENT_KEY, FOLDERID_LocalAppData},
  };
  for (const Place& place : places) {
    const std::wstring version = installed_version(place.root, place.key);
    const std::wstring base = version.empty() ? std::wstring() : known_folder(place.base);
    if (base.empty()) continue;
    const std::wstring library =
        base + L"\\Microsoft\\EdgeWebView\\Application\\" + version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    if (is_file(library)) return library;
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
  // Its own folder first for the libraries it needs, not the game folder.
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(true, RUNTIME_INSTALLED, data.c_str(), nullptr, handler);
}

}  // namespace quelvar::platform::webview2
