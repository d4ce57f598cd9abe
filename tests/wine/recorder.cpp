// A stand-in Windows program for the tests under wine: the game client, or a
// new launcher offered by the server. It records, one per line in UTF-8, its
// own executable's path, its current folder and its arguments into
// RECORD_NAME beside itself, written whole (a temporary name, then a rename)
// so that a test never reads half a record.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

#ifdef LAUNCHER_MARK
// What `quelvar-patch publish-launcher` reads as the built-in version.
[[gnu::used]] static const char launcher_mark[] = LAUNCHER_MARK;
#endif

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

std::wstring current_folder() {
  std::wstring folder(32768, L'\0');
  const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(n);
  return folder;
}

}  // namespace

int main() {
  const std::wstring self = own_path();
  std::string record = utf8(self) + "\n" + utf8(current_folder()) + "\n";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv != nullptr && i < argc; ++i) record += utf8(argv[i]) + "\n";
  if (argv != nullptr) LocalFree(argv);

  const std::wstring folder = self.substr(0, self.find_last_of(L'\\') + 1);
  const std::wstring target = folder + RECORD_NAME, part = target + L".part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) && written == record.size();
  CloseHandle(file);
  if (!ok || !MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
  return 0;
}
