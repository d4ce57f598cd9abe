#include <windows.h>
// After windows.h: they need its types.
#include <sddl.h>
#include <shlobj.h>

#include <stdexcept>

#include "platform/support_win.h"
#include "platform/user_state.h"

namespace quelvar::platform {

namespace {

// The current user's SID in its text form ("S-1-5-21-..."); empty when the
// token does not say.
std::wstring user_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  std::wstring text;
  LPWSTR sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

}  // namespace

void make_user_state_folder(const std::string& folder) {
  // Protected from inheritance; full access for the user and the system
  // alone.
  const std::wstring sid = user_sid_text();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
  if (sid.empty() ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    throw std::runtime_error("No se pudo crear la carpeta " + folder + ": " + error_text(GetLastError()));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(widen(folder).c_str(), &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (!made) throw std::runtime_error("No se pudo crear la carpeta " + folder + ": " + error_text(error));
  const DWORD kind = GetFileAttributesW(widen(folder).c_str());
  if (kind == INVALID_FILE_ATTRIBUTES || (kind & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (kind & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    throw std::runtime_error("La carpeta " + folder + " no es una carpeta propia del usuario");
}

std::string real_user_state_folder() {
  PWSTR path = nullptr;
  std::string base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path)) && path != nullptr)
    base = narrow(path);
  CoTaskMemFree(path);
  if (base.empty()) throw std::runtime_error("No se encontró la carpeta de datos locales del usuario");
  const std::string folder = base + "\\Quelvar";
  make_user_state_folder(folder);
  return folder;
}

std::optional<std::string> folder_identity(const std::string& path) {
  const DWORD kind = GetFileAttributesW(widen(path).c_str());
  if (kind == INVALID_FILE_ATTRIBUTES || (kind & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  const auto identity = identity_of(path);
  if (!identity) return std::nullopt;
  return "windows " + std::to_string(identity->volume) + " " + std::to_string(identity->index);
}

}  // namespace quelvar::platform
