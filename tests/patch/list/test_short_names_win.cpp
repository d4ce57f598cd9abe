// Windows: a listed 8.3 short name reaches the file of the long name, so a
// list naming the console launcher's short name could overwrite it past the
// skip list. Such names are dropped.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "patch/list/update_list.h"
#include "platform/win32/support_win.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

using quelvar::patch::UpdateEntry;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

TEST(ShortNames, TheConsoleLaunchersShortNameIsDroppedFromTheList) {
  TempDir release, game;
  write_file(game / "quelvar-console.exe", "the console launcher");
  wchar_t buffer[MAX_PATH];
  const std::wstring long_name = quelvar::platform::widen(game / "quelvar-console.exe");
  const DWORD n = GetShortPathNameW(long_name.c_str(), buffer, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  const std::string short_path = quelvar::platform::narrow(std::wstring_view(buffer, n));
  const std::string leaf = short_path.substr(short_path.find_last_of('\\') + 1);
  ASSERT_NE(leaf, "quelvar-console.exe") << "no short name here";
  // The short name is the same file.
  EXPECT_EQ(quelvar::platform::identity_of(game / leaf), quelvar::platform::identity_of(game / "quelvar-console.exe"))
      << leaf;

  write_file(release / "UpdateList.dat",
             "[FILES]\r\nTest_mainfold\\" + leaf + " 1 x\r\nTest_mainfold\\data\\a.pak 1 y\r\n");
  quelvar::testing::ReferenceServer server(release.path());

  EXPECT_EQ(quelvar::patch::load_update_entries(server.server(), game.path()),
            (std::vector<UpdateEntry>{{"Test_mainfold\\data\\a.pak", "y", 1}}))
      << leaf;
}
