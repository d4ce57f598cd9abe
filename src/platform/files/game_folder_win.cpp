#include <io.h>
#include <windows.h>

#include <cstring>

#include "platform/files/game_folder_os.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

namespace {

// What a held folder is opened with: enough to list it and read its
// attributes, and no FILE_SHARE_DELETE, so while held it cannot be renamed,
// removed or replaced by a junction. FILE_FLAG_OPEN_REPARSE_POINT opens a
// link itself, which the attributes then show.
constexpr DWORD FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD FOLDER_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::string join(const GameFolder::Held& folder, const std::string& leaf) { return folder.system_path + "\\" + leaf; }

bool missing_error(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// FAT and exFAT keep no change time; NTFS and ReFS do.
bool keeps_change_time(HANDLE file) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return false;
  return std::wcscmp(name, L"NTFS") == 0 || std::wcscmp(name, L"ReFS") == 0;
}

// The look of an open file or folder; a link (opened itself) is Other.
FileLook look_of(HANDLE file, bool keeps) {
  FileLook look;
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return look;
  if ((basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 || standard.Directory) {
    look.kind = FileLook::Other;
    return look;
  }
  look.kind = FileLook::Regular;
  look.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  // The stamp as platform/files/file_stamp.h takes it: times from 1970, the USN
  // where the volume keeps a change journal.
  look.stamp = file_stamp_of(reinterpret_cast<std::intptr_t>(file), keeps);
  return look;
}

NewFile adopt(HANDLE file, const std::string& shown) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (fd < 0) {
    CloseHandle(file);
    throw std::runtime_error("No se pudo crear " + shown);
  }
  return NewFile::adopt(fd, shown, 0);
}

}  // namespace

GameFolder::Held::~Held() {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

namespace game_folder_os {

const FolderOpening FOLDER_OPENING = {FOLDER_ACCESS, FOLDER_SHARE,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      FILE_ATTRIBUTE_REPARSE_POINT};

std::shared_ptr<GameFolder::Held> open_root(const std::string& path) {
  // Links followed here only: the game folder may live on another disk.
  HANDLE folder = CreateFileW(widen(path.empty() ? std::string(".") : path).c_str(), FOLDER_ACCESS, FOLDER_SHARE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    throw std::runtime_error("No se pudo abrir la carpeta del juego " + path + ": " + error_text(GetLastError()));
  auto held = std::make_shared<GameFolder::Held>();
  held->handle = reinterpret_cast<std::intptr_t>(folder);
  // Names are joined onto the folder's final path: the links in the given
  // path are resolved once, here.
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(folder, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
  if (n >= final_path.size()) {
    final_path.resize(n + 1);
    n = GetFinalPathNameByHandleW(folder, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
  }
  if (n == 0 || n >= final_path.size())
    throw std::runtime_error("No se pudo abrir la carpeta del juego " + path + ": " + error_text(GetLastError()));
  final_path.resize(n);
  while (final_path.size() > 7 && final_path.back() == L'\\') final_path.pop_back();
  held->system_path = narrow(final_path);
  held->keeps_change_time = keeps_change_time(folder);
  return held;
}

Step open_folder(const std::shared_ptr<GameFolder::Held>& parent, const std::string& name, bool create,
                 std::shared_ptr<GameFolder::Held>& out) {
  const std::string path = join(*parent, name);
  const std::wstring wide = widen(path);
  auto open = [&] {
    return CreateFileW(wide.c_str(), FOLDER_OPENING.access, FOLDER_OPENING.share, nullptr, OPEN_EXISTING,
                       FOLDER_OPENING.flags, nullptr);
  };
  HANDLE folder = open();
  if (folder == INVALID_HANDLE_VALUE && missing_error(GetLastError()) && create) {
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      throw_write_error("No se pudo crear la carpeta " + parent->shown + (parent->shown.empty() ? "" : "/") + name,
                        GetLastError());
    folder = open();
  }
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (missing_error(error)) return Step::Missing;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Step::Link;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Step::NotFolder;
    throw std::runtime_error("No se pudo abrir la carpeta " + parent->shown + (parent->shown.empty() ? "" : "/") +
                             name + ": " + error_text(error));
  }
  out = std::make_shared<GameFolder::Held>();
  out->handle = reinterpret_cast<std::intptr_t>(folder);
  // Checked on the handle held: nothing can take the folder's place since.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof basic))
    throw std::runtime_error("No se pudo abrir la carpeta " + parent->shown + (parent->shown.empty() ? "" : "/") +
                             name + ": " + error_text(GetLastError()));
  if ((basic.FileAttributes & FOLDER_OPENING.refused) != 0) return Step::Link;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Step::NotFolder;
  out->system_path = path;
  // A volume mounted inside would be a reparse point, refused above.
  out->keeps_change_time = parent->keeps_change_time;
  out->parent = parent;
  return Step::Opened;
}

FileLook look(const GameFolder::Held& folder, const std::string& leaf) {
  HANDLE file = CreateFileW(widen(join(folder, leaf)).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Something that will not even show its attributes is there but unusable.
    return missing_error(GetLastError()) ? FileLook{} : FileLook{FileLook::Other, 0, std::nullopt};
  }
  FileLook found = look_of(file, folder.keeps_change_time);
  CloseHandle(file);
  return found;
}

std::optional<GameFileReader> open_read(const GameFolder::Held& folder, const std::string& leaf,
                                        const std::string& shown) {
  HANDLE file = CreateFileW(widen(join(folder, leaf)).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FILE_BASIC_INFO basic{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    return std::nullopt;
  }
  return GameFileReader(reinterpret_cast<std::intptr_t>(file), shown, folder.keeps_change_time);
}

NewFile create_exclusive(const GameFolder::Held& folder, const std::string& leaf, const std::string& shown) {
  // CREATE_NEW fails on any existing name, a link included.
  HANDLE file = CreateFileW(widen(join(folder, leaf)).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw_write_error("No se pudo crear " + shown, GetLastError());
  return adopt(file, shown);
}

// The folders on the way are held, so the path-based calls below cannot be
// led elsewhere; each treats a link at the leaf as NewFile's own do.
std::optional<NewFile> open_kept(const GameFolder::Held& folder, const std::string& leaf, const std::string&) {
  return NewFile::open_kept(join(folder, leaf));
}

NewFile scratch(const GameFolder::Held& folder, const std::string&) { return NewFile::scratch(folder.system_path); }

void write_atomic(const GameFolder::Held& folder, const std::string& leaf, const std::string&, std::string_view bytes) {
  write_file_atomic(join(folder, leaf), bytes);
}

void place(const GameFolder::Held& folder, const std::string& from, const std::string& to, const std::string& shown) {
  // A move replaces a link at `to` itself, never what it points to; a
  // junction there is a folder and is not replaced.
  const DWORD error = replace_file(widen(join(folder, from)), widen(join(folder, to)));
  if (error == 0) return;
  const std::string why = is_sharing_error(error) ? "está en uso por otro programa" : error_text(error);
  throw std::runtime_error("No se pudo sustituir " + shown + ": " + why);
}

void remove(const GameFolder::Held& folder, const std::string& leaf) noexcept {
  const std::wstring wide = widen(join(folder, leaf));
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A junction is removed as the link it is, never what it leads to.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) RemoveDirectoryW(wide.c_str());
    return;
  }
  DeleteFileW(wide.c_str());
}

void close_handle(std::intptr_t handle) noexcept {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace game_folder_os

std::size_t GameFileReader::read(char* buffer, std::size_t n) {
  DWORD got = 0;
  const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, ask, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    throw std::runtime_error("No se puede leer " + path_ + ": " + error_text(GetLastError()));
  }
  return got;
}

std::size_t GameFileReader::read_at(std::uint64_t offset, char* buffer, std::size_t n) const {
  return read_at_native(handle_, offset, buffer, n, path_);
}

std::optional<FileStamp> GameFileReader::stamp() const {
  return look_of(reinterpret_cast<HANDLE>(handle_), keeps_change_time_).stamp;
}

std::uint64_t GameFileReader::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace quelvar::platform
