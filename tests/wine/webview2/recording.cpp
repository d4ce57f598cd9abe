// The record file: one line per call or page event, in the order they
// happened, written through at once so that a launcher that ends the
// process abruptly loses nothing it did before.
#include <cstdio>
#include <mutex>

#include "standin.h"

namespace standin {

namespace {

// Guards the file pointer and the writes, so lines from different threads do not mix.
std::mutex record_mutex;
FILE* record_file = nullptr;

}  // namespace

// The size counts the terminator: "abc" gives 4, and the string holds 3.
std::string utf8(LPCWSTR text) {
  if (text == nullptr) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Backslashes are doubled so that an escaped line end differs from a typed "\n".
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// The caller frees the copy with CoTaskMemFree; it is null when memory runs out.
LPWSTR allocated(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// The variable wins; otherwise the file lies beside this module.
std::wstring test_file(LPCWSTR variable, LPCWSTR name) {
  wchar_t value[MAX_PATH] = {};
  if (GetEnvironmentVariableW(variable, value, MAX_PATH) > 0) return value;
  HMODULE self = nullptr;
  // Looked up by an address in this code, since a null module would mean the launcher's
  // executable. The reference count is unchanged, so nothing needs freeing.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&test_file), &self);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

// The first call empties an earlier record; later calls keep the open file.
void open_record() {
  std::lock_guard lock(record_mutex);
  if (record_file == nullptr) record_file = _wfopen(test_file(L"QUELVAR_STANDIN_RECORD", L"record.txt").c_str(), L"wb");
}

void record(const std::string& line) {
  std::lock_guard lock(record_mutex);
  // Lines before open_record are dropped.
  if (record_file == nullptr) return;
  std::fputs((line + "\n").c_str(), record_file);
  std::fflush(record_file);
}

}  // namespace standin
