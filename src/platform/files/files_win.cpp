#include <windows.h>
// After windows.h: they need its types.
#include <aclapi.h>
#include <io.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/files/files.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

bool is_disk_full_error(unsigned long code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == DISK_QUOTA_EXCEEDED;
}

bool is_not_writable_error(unsigned long code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }

std::string_view write_refusal_hint() {
  return "; el acceso controlado a carpetas de Windows (protección contra ransomware) también puede impedir que el "
         "launcher escriba en ella";
}

void throw_write_error(const std::string& what, unsigned long code) {
  if (is_disk_full_error(code)) throw DiskFull(what + ": " + std::string(DISK_FULL_REASON));
  if (is_not_writable_error(code)) throw NotWritable(what, error_text(static_cast<std::uint32_t>(code)));
  throw std::runtime_error(what + ": " + error_text(static_cast<std::uint32_t>(code)));
}

namespace {

std::string last_error() { return error_text(GetLastError()); }

[[noreturn]] void fail_write(const std::string& what, DWORD error) { throw_write_error(what, error); }

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Exclusively created (CREATE_NEW): an existing file is never opened, and a
// planted link is not followed (FILE_FLAG_OPEN_REPARSE_POINT).
HANDLE create_new(const std::string& path, DWORD access, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                     flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string fresh_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}());
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(random() % 1000000);
}

// A fresh file beside `path` with a name of its own per writer.
HANDLE create_sibling_temp(const std::string& path, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path + "." + fresh_suffix() + ".tmp";
    HANDLE file = create_new(temp, GENERIC_WRITE);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// Flushes, closes and moves the temporary file over `path`; on any failure
// removes it and returns the error (0 on success).
DWORD finish_sibling_temp(HANDLE file, const std::string& temp, const std::string& path, DWORD error) {
  // Flushed before the move, so a crash cannot leave the new name on an
  // empty file.
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  const std::wstring wide_temp = widen(temp);
  if (error == 0) error = replace_file(wide_temp, widen(path));
  if (error != 0) DeleteFileW(wide_temp.c_str());
  return error;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buf, sizeof buf, &got, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buf, got);
  }
  CloseHandle(file);
  return bytes;
}

void write_file_atomic(const std::string& path, std::string_view bytes) {
  std::string temp;
  HANDLE file = create_sibling_temp(path, temp);
  if (file == INVALID_HANDLE_VALUE) fail_write("No se pudo escribir " + path, GetLastError());
  DWORD error = write_all(file, bytes) ? 0 : GetLastError();
  error = finish_sibling_temp(file, temp, path, error);
  if (error != 0) fail_write("No se pudo escribir " + path, error);
}

namespace {

// `from` opened for its bytes, times and attributes: a file on disk only,
// no link or other reparse point followed, no folder, device or pipe.
// INVALID_HANDLE_VALUE with the last error set otherwise.
HANDLE open_regular(const std::string& from, FILE_BASIC_INFO& basic) {
  HANDLE in = CreateFileW(widen(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return in;
  if (GetFileType(in) != FILE_TYPE_DISK || !GetFileInformationByHandleEx(in, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(in);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return in;
}

// Writes what `fill` puts into a fresh file beside `to`, gives it `basic`'s
// times and attributes (read-only included) once flushed, and moves it over
// `to`. Returns the error, 0 on success.
template <typename Fill>
DWORD write_with_times(const FILE_BASIC_INFO& basic, const std::string& to, Fill&& fill) {
  std::string temp;
  HANDLE out = create_sibling_temp(to, temp);
  if (out == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = fill(out);
  if (error == 0 && !FlushFileBuffers(out)) error = GetLastError();
  FILE_BASIC_INFO times = basic;
  times.ChangeTime.QuadPart = 0;  // left to the system
  if (times.FileAttributes == 0) times.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (error == 0 && !SetFileInformationByHandle(out, FileBasicInfo, &times, sizeof times)) error = GetLastError();
  if (!CloseHandle(out) && error == 0) error = GetLastError();
  const std::wstring wide_temp = widen(temp);
  if (error == 0) error = replace_file(wide_temp, widen(to));
  if (error != 0) {
    SetFileAttributesW(wide_temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide_temp.c_str());
  }
  return error;
}

}  // namespace

void copy_file_keep_times(const std::string& from, const std::string& to) {
  auto fail = [&](DWORD error) { fail_write("No se pudo copiar " + from + " a " + to, error); };
  // CopyFileW keeps the times and attributes, read-only included. It goes to
  // a fresh name beside `to` first, so `to` is never a partial copy.
  std::string temp;
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    temp = to + "." + fresh_suffix() + ".tmp";
    error = CopyFileW(widen(from).c_str(), widen(temp).c_str(), TRUE) ? 0 : GetLastError();
  }
  if (error != 0) fail(error);
  // A read-only copy can be moved but not flushed through a write handle;
  // the move itself is written through.
  error = replace_file(widen(temp), widen(to));
  if (error != 0) {
    const std::wstring wide_temp = widen(temp);
    SetFileAttributesW(wide_temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide_temp.c_str());
    fail(error);
  }
}

void write_file_keep_times(const std::string& like, const std::string& to, std::string_view bytes) {
  FILE_BASIC_INFO basic{};
  HANDLE in = open_regular(like, basic);
  if (in == INVALID_HANDLE_VALUE) fail_write("No se pudo leer " + like, GetLastError());
  CloseHandle(in);
  const DWORD error =
      write_with_times(basic, to, [&](HANDLE out) -> DWORD { return write_all(out, bytes) ? 0 : GetLastError(); });
  if (error != 0) fail_write("No se pudo escribir " + to, error);
}

bool write_new_private_file(const std::string& path, std::string_view bytes) {
  // The folder's inherited permissions apply: on Windows a user's own folders
  // are private to that user already.
  HANDLE file = create_new(path, GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    fail_write("No se pudo escribir " + path, error);
  }
  DWORD error = write_all(file, bytes) ? 0 : GetLastError();
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error != 0) {
    DeleteFileW(widen(path).c_str());
    fail_write("No se pudo escribir " + path, error);
  }
  return true;
}

bool file_names_ignore_case() { return true; }

// A file's identity on Windows takes opening it: the given file is opened
// once, each file asked about once.
SameFile::SameFile(const std::string& path) {
  if (const auto id = path.empty() ? std::nullopt : identity_of(path)) identity_.emplace(id->volume, id->index);
}

bool SameFile::operator()(const std::string& other) const {
  if (!identity_) return false;
  const auto id = identity_of(other);
  return id && id->volume == identity_->first && id->index == identity_->second;
}

// Windows permissions are access lists, not mode bits; nothing here reads
// them, which the contract answers with false.
bool others_may_access(const std::string&) { return false; }

NewFile NewFile::create_exclusive(const std::string& path) {
  HANDLE file = create_new(path, GENERIC_READ | GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) fail_write("No se pudo crear " + path, GetLastError());
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (fd < 0) {
    CloseHandle(file);
    DeleteFileW(widen(path).c_str());
    throw std::runtime_error("No se pudo crear " + path);
  }
  return NewFile(fd, path);
}

NewFile NewFile::create_beside(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    const std::string name = path + "." + fresh_suffix() + ".part";
    HANDLE file = create_new(name, GENERIC_READ | GENERIC_WRITE);
    if (file != INVALID_HANDLE_VALUE) {
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
      if (fd >= 0) return NewFile(fd, name);
      CloseHandle(file);
      DeleteFileW(widen(name).c_str());
      throw std::runtime_error("No se pudo crear " + name);
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) fail_write("No se pudo crear " + name, GetLastError());
  }
}

NewFile NewFile::scratch(const std::string& folder) {
  const std::string base = (folder.empty() ? std::string(".") : folder) + "\\.quelvar";
  for (int attempt = 0;; ++attempt) {
    const std::string name = base + "." + fresh_suffix() + ".part";
    // Deleted by the system once the last handle closes, even when the
    // process dies first.
    HANDLE file =
        create_new(name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (file != INVALID_HANDLE_VALUE) {
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
      if (fd >= 0) return NewFile(fd, name);
      CloseHandle(file);
      throw std::runtime_error("No se pudo crear " + name);
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) fail_write("No se pudo crear " + name, GetLastError());
  }
}

namespace {

// The file's owner is this process's user, or the owner it gives its own new
// files (the Administrators group, in an elevated process), as on Linux
// only a file of our own is taken up again.
bool owned_by_us(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  bool ours = false;
  HANDLE token = nullptr;
  if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      GetTokenInformation(token, which, nullptr, 0, &size);
      std::vector<unsigned char> buffer(size);
      if (size == 0 || !GetTokenInformation(token, which, buffer.data(), size, &size)) continue;
      const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                          : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
      if (EqualSid(sid, owner)) ours = true;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return ours;
}

}  // namespace

std::optional<NewFile> NewFile::open_kept(const std::string& path) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  // A second name could be a hard link to a file outside the game folder.
  const bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                     (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                     info.nNumberOfLinks == 1 && owned_by_us(file);
  const int fd = plain ? _open_osfhandle(reinterpret_cast<intptr_t>(file), 0) : -1;
  if (fd < 0) {
    CloseHandle(file);
    return std::nullopt;
  }
  NewFile kept(fd, path);
  kept.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return kept;
}

NewFile::NewFile(NewFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)), size_(other.size_) {
  other.fd_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) _close(fd_);
}

void NewFile::write(std::string_view bytes) {
  if (fd_ < 0) throw std::runtime_error("No se puede escribir " + path_);
  HANDLE file = handle_of(fd_);
  // Appends at the end whatever read_at did with the file position.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size_);
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !write_all(file, bytes))
    fail_write("No se puede escribir " + path_, GetLastError());
  size_ += bytes.size();
}

std::size_t read_at_native(std::intptr_t file, std::uint64_t offset, char* buffer, std::size_t n,
                           const std::string& path) {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD chunk = n - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n - done);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer + done, chunk, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw std::runtime_error("No se puede leer " + path + ": " + last_error());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t NewFile::read_at(std::uint64_t offset, char* buffer, std::size_t n) const {
  return read_at_native(reinterpret_cast<std::intptr_t>(handle_of(fd_)), offset, buffer, n, path_);
}

// NTFS has no flush at a rename to get ahead of.
void NewFile::start_write_back() noexcept {}

void NewFile::truncate() {
  HANDLE file = fd_ >= 0 ? handle_of(fd_) : INVALID_HANDLE_VALUE;
  LARGE_INTEGER start{};
  if (file == INVALID_HANDLE_VALUE || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
    throw std::runtime_error("No se puede escribir " + path_ + ": " + last_error());
  size_ = 0;
}

void NewFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (_close(fd) != 0) throw std::runtime_error("No se puede escribir " + path_);
}

void NewFile::rename_to(const std::string& target) {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  const std::wstring wide = widen(path_);
  const DWORD error = replace_file(wide, widen(target));
  if (error != 0) {
    DeleteFileW(wide.c_str());
    fail_write("No se pudo escribir " + target, error);
  }
}

}  // namespace quelvar::platform
