#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files/game_folder.h"
#include "platform/files/game_folder_os.h"
#include "platform/win32/support_win.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::platform::CrossesLink;
using quelvar::platform::GameFolder;
using quelvar::platform::widen;
using quelvar::testing::read_file;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
using quelvar::util::to_path;

namespace {

// Makes the empty folder `link` a junction to `target` (what "mklink /J"
// does); the Win32 error when the system cannot.
DWORD make_junction(const std::string& link, const std::string& target) {
  fs::create_directory(to_path(link));
  HANDLE folder = CreateFileW(widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring substitute = L"\\??\\" + widen(target);
  // REPARSE_DATA_BUFFER's mount point form: tag, length, reserved, four
  // offsets and lengths, then the substitute and an empty print name.
  std::vector<char> buffer(16 + (substitute.size() + 2) * sizeof(wchar_t));
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const WORD v = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &v, 2);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, 0);
  std::memcpy(buffer.data() + 16, substitute.data(), substitute.size() * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  nullptr, 0, &returned, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(folder);
  return error;
}

}  // namespace

TEST(GameFolderWindows, AJunctionOnTheWayIsRefused) {
  TempDir dir, outside;
  fs::create_directory(to_path(dir / "data"));
  const DWORD error = make_junction(dir / "data/linked", outside.path());
  // Wine (8.0 here) answers ERROR_NOT_SUPPORTED: no junction can exist
  // there; the held folders' sharing below is what it can show.
  if (error == ERROR_NOT_SUPPORTED) GTEST_SKIP() << "this system makes no junctions";
  ASSERT_EQ(error, 0u);
  GameFolder game(dir.path());
  EXPECT_THROW(game.look("data/linked/a.pak"), CrossesLink);
  EXPECT_THROW(game.create_exclusive("data/linked/a.pak.tmp"), CrossesLink);
  EXPECT_TRUE(fs::is_empty(to_path(outside.path())));
  RemoveDirectoryW(widen(dir / "data/linked").c_str());
}

// What no junction under wine can show: a folder on the way is opened as
// the link itself, never through it, is refused for its reparse attribute,
// and is held so that nothing can be renamed into its place.
TEST(GameFolderWindows, FoldersAreOpenedAsLinksHeldAndRefusedWhenReparsePoints) {
  const auto& opening = quelvar::platform::game_folder_os::FOLDER_OPENING;
  EXPECT_EQ(opening.flags, static_cast<std::uint32_t>(FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  EXPECT_EQ(opening.share & FILE_SHARE_DELETE, 0u);
  EXPECT_EQ(opening.access & (DELETE | GENERIC_WRITE | FILE_WRITE_DATA), 0u);
  EXPECT_EQ(opening.refused, static_cast<std::uint32_t>(FILE_ATTRIBUTE_REPARSE_POINT));
}

// A folder on a file's way stays as it was checked while it is held: it can
// be neither renamed nor replaced by a junction of the same name.
TEST(GameFolderWindows, AHeldFolderCannotBeMovedAsideTillThePassEnds) {
  TempDir dir;
  write_file(to_path(dir / "data/sub/a.pak"), "inside");
  const auto launcher = GameFolder::hold(dir.path());  // as from start-up
  {
    const auto pass = GameFolder::shared(dir.path());
    EXPECT_EQ(pass->look("data/sub/a.pak").size, 6u);
    for (const char* held : {"data", "data/sub"}) {
      const std::string from = dir / held;
      EXPECT_FALSE(MoveFileW(widen(from).c_str(), widen(from + "-aside").c_str())) << held;
    }
    auto tmp = pass->create_exclusive("data/sub/a.pak.tmp");
    tmp.write("new");
    tmp.close();
    pass->place("data/sub/a.pak.tmp", "data/sub/a.pak");
  }
  EXPECT_EQ(read_file(to_path(dir / "data/sub/a.pak")), "new");
  // The pass over, the folders below the game folder move as any folder.
  EXPECT_TRUE(MoveFileW(widen(dir / "data").c_str(), widen(dir / "moved").c_str()));
}

// A read-only file is replaced as by the launcher's other replacements.
TEST(GameFolderWindows, AReadOnlyFileIsReplaced) {
  TempDir dir;
  write_file(to_path(dir / "a.pak"), "old");
  SetFileAttributesW(widen(dir / "a.pak").c_str(), FILE_ATTRIBUTE_READONLY);
  {
    GameFolder game(dir.path());
    auto tmp = game.create_exclusive("a.pak.tmp");
    tmp.write("new");
    tmp.close();
    game.place("a.pak.tmp", "a.pak");
  }
  EXPECT_EQ(read_file(to_path(dir / "a.pak")), "new");
  SetFileAttributesW(widen(dir / "a.pak").c_str(), FILE_ATTRIBUTE_NORMAL);
}
