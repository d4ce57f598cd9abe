// Text and file crossings shared by the Windows layer: UTF-8 inside, UTF-16
// at every Win32 call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvar::platform {

// Invalid UTF-8 becomes U+FFFD rather than failing: a path with one is then
// simply not found.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, one line, in UTF-8.
std::string error_text(std::uint32_t code);

// Moves `from` over `to` in one step (MoveFileExW, replacing, written
// through). A read-only `to` is made writable first, and made read-only again
// when the move fails. A file held open by another program (an antivirus
// scan, a running client) is tried again for about a second. Returns 0 or
// the last Win32 error.
std::uint32_t replace_file(const std::wstring& from, const std::wstring& to);

// Whether `code` is a Win32 error that another program holding the file gives.
bool is_sharing_error(std::uint32_t code);

// Which file a handle or name leads to: equal for two names of one file.
struct FileIdentity {
  std::uint32_t volume = 0;  // the volume's serial number
  std::uint64_t index = 0;   // the file's index on it
  bool operator==(const FileIdentity&) const = default;
};
// Of an open HANDLE; nullopt when the system does not say.
std::optional<FileIdentity> identity_of(void* handle);
// Of the file `path` names, links followed; nullopt when it cannot be opened.
std::optional<FileIdentity> identity_of(const std::string& path);

}  // namespace quelvar::platform
