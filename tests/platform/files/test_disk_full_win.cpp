// The Win32 codes of a full disk become DiskFull, those of a refused write
// NotWritable; other failures stay plain.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/free_space.h"
#include "platform/files/lock.h"
#include "platform/win32/support_win.h"

using quelvar::platform::DiskFull;
using quelvar::platform::NotWritable;

TEST(DiskFullError, TheSystemCodesOfAFullOrRefusedDiskAndNoOthers) {
  enum Kind { full, refused, plain };
  // 1295: ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
  const std::vector<std::pair<DWORD, Kind>> cases = {
      {ERROR_DISK_FULL, full},          {ERROR_HANDLE_DISK_FULL, full}, {1295, full},
      {ERROR_ACCESS_DENIED, refused},   {ERROR_WRITE_PROTECT, refused}, {ERROR_SUCCESS, plain},
      {ERROR_SHARING_VIOLATION, plain}, {ERROR_FILE_EXISTS, plain},
  };
  const std::string what = "No se pudo escribir C:\\juego\\a.cfg";
  for (const auto& [code, kind] : cases) {
    EXPECT_EQ(quelvar::platform::is_disk_full_error(code), kind == full) << code;
    EXPECT_EQ(quelvar::platform::is_not_writable_error(code), kind == refused) << code;
    try {
      quelvar::platform::throw_write_error(what, code);
    } catch (const DiskFull& e) {
      EXPECT_EQ(kind, full) << code;
      EXPECT_EQ(std::string(e.what()), what + ": disco lleno");
    } catch (const NotWritable& e) {
      EXPECT_EQ(kind, refused) << code;
      EXPECT_EQ(std::string(e.what()), what + ": " + e.reason());
      EXPECT_EQ(e.reason(), quelvar::platform::error_text(code));
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(kind, plain) << code;
      EXPECT_TRUE(std::string(e.what()).starts_with(what + ": ")) << e.what();
    }
  }
}

// Under wine, on the read-only tmpfs of the ctest fixture wine_small_disk:
// the system's refusal, through Windows' error codes, arrives as NotWritable
// from every way the launcher first writes a folder.
TEST(DiskFullError, AReadOnlyDiskUnderWineIsNotWritable) {
#ifndef QUELVAR_SMALL_DISK
  GTEST_SKIP() << "no small disk outside wine's ctest fixture";
#else
  const std::string disk = QUELVAR_SMALL_DISK;
  if (!quelvar::platform::read_file(disk + "\\ro-mounted"))
    GTEST_SKIP() << "the fixture could not mount a read-only tmpfs (it needs root)";
  const std::string folder = disk + "\\ro";
  EXPECT_THROW(quelvar::platform::write_file_atomic(folder + "\\Quelvar.json", "{}"), NotWritable);
  EXPECT_THROW(quelvar::platform::NewFile::create_beside(folder + "\\tempversion.dat"), NotWritable);
  EXPECT_THROW(quelvar::platform::FileLock(folder + "\\Quelvar.lock"), NotWritable);
#endif
}

// Under wine, on the small tmpfs of the ctest fixture wine_small_disk: the
// system's own full-disk failure, through Windows' error codes, arrives as
// DiskFull, and a settings write leaves the old file whole.
TEST(DiskFullError, AFullDiskUnderWineIsDiskFullAndKeepsTheOldFile) {
#ifndef QUELVAR_SMALL_DISK
  GTEST_SKIP() << "no small disk outside wine's ctest fixture";
#else
  const std::string disk = QUELVAR_SMALL_DISK;
  if (!quelvar::platform::read_file(disk + "\\mounted"))
    GTEST_SKIP() << "the fixture could not mount a small tmpfs (it needs root)";
  const std::string settings = disk + "\\settings.cfg";
  quelvar::platform::write_file_atomic(settings, "old settings");
  // The volume's own free space, through the folder's drive letter.
  const auto free = quelvar::platform::free_space(disk);
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 700000u);
  EXPECT_LE(*free, 1u << 20);
  const std::string filler_name = disk + "\\filler";
  {
    auto filler = quelvar::platform::NewFile::create_beside(filler_name);
    const std::string filler_path = filler.path();
    struct Remove {
      std::string path;
      ~Remove() { DeleteFileW(quelvar::platform::widen(path).c_str()); }
    } remove{filler_path};
    const std::string block(1 << 16, 'f');
    bool full = false;
    // A 1 MB disk holds at most 16 blocks of 64 KiB.
    for (int i = 0; i < 40 && !full; ++i) {
      try {
        filler.write(block);
      } catch (const DiskFull& e) {
        full = true;
        EXPECT_TRUE(std::string(e.what()).ends_with(": disco lleno")) << e.what();
      } catch (const std::exception& e) {
        FAIL() << "not DiskFull: " << e.what();
      }
    }
    ASSERT_TRUE(full) << "the disk never filled";
    EXPECT_LT(quelvar::platform::free_space(disk).value_or(1 << 20), 1u << 16);
    EXPECT_THROW(quelvar::platform::write_file_atomic(settings, std::string(1 << 16, 'n')), DiskFull);
    EXPECT_EQ(quelvar::platform::read_file(settings), "old settings");
    filler.close();
  }
  quelvar::platform::write_file_atomic(settings, "");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(quelvar::platform::widen(disk + "\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The read-only disk's folder and marker are the fixture's own.
  std::erase_if(names, [](const std::wstring& name) { return name == L"ro" || name == L"ro-mounted"; });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"mounted", L"settings.cfg"}));
  DeleteFileW(quelvar::platform::widen(settings).c_str());
#endif
}
