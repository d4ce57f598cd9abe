#include <windows.h>
// After windows.h: they need its types.
#include <sddl.h>
#include <shlobj.h>

#include <stdexcept>

#include "platform/user_state/user_state.h"
#include "platform/win32/support_win.h"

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

// Protected from inheritance; full access for the user and the system
// alone. Freed with LocalFree; nullptr when it cannot be made.
PSECURITY_DESCRIPTOR private_descriptor(const wchar_t* inherit) {
  const std::wstring sid = user_sid_text();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = std::wstring(L"D:P(A;") + inherit + L";FA;;;" + sid + L")(A;" + inherit + L";FA;;;SY)";
  if (sid.empty() ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

}  // namespace

extern const char PATH_SEPARATOR = '\\';

std::optional<std::string> read_user_key(const std::string& path) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    throw std::runtime_error("No se pudo leer la clave " + path + ": " + error_text(error));
  }
  FILE_BASIC_INFO basic{};
  std::string key(64, '\0');
  DWORD got = 0;
  const bool ok = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                  (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                  ReadFile(file, key.data(), static_cast<DWORD>(key.size()), &got, nullptr);
  CloseHandle(file);
  if (!ok) throw std::runtime_error("La clave " + path + " no es un archivo privado del usuario");
  key.resize(got);
  return key;
}

bool create_user_key(const std::string& path, const std::string& key) {
  // Its own access list rather than the folder's: the folder may have been
  // made by someone else before the launcher first ran.
  PSECURITY_DESCRIPTOR descriptor = private_descriptor(L"");
  if (descriptor == nullptr) throw std::runtime_error("No se pudo crear la clave " + path);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  LocalFree(descriptor);
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
  if (error != 0) throw std::runtime_error("No se pudo crear la clave " + path + ": " + error_text(error));
  DWORD written = 0;
  if (!WriteFile(file, key.data(), static_cast<DWORD>(key.size()), &written, nullptr) || written != key.size())
    error = GetLastError();
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  CloseHandle(file);
  if (error != 0) {
    DeleteFileW(widen(path).c_str());
    throw std::runtime_error("No se pudo crear la clave " + path + ": " + error_text(error));
  }
  return true;
}

void make_user_state_folder(const std::string& folder) {
  PSECURITY_DESCRIPTOR descriptor = private_descriptor(L"OICI");
  if (descriptor == nullptr)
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
