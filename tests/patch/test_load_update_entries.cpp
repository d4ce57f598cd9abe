// The update list fetched from the reference server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/update_list.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

using namespace std::string_literals;
using quelvar::patch::UpdateEntry;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
namespace patch = quelvar::patch;

TEST(LoadUpdateEntries, FetchesTheListAndDropsUnsafeAndSkippedNames) {
  TempDir release, game;
  // One suffix makes the whole concatenation a std::string, NUL included.
  const std::string list =
      "[FILES]\r\n"
      "Test_mainfold\\data\\a.pak 1 aaaaaaaa\r\n"
      "Test_mainfold\\..\\x.dll 1 x\r\n"
      "Test_mainfold\\\\Windows\\x.dll 1 x\r\n"
      "C:\\x.dll 1 x\r\n"
      "Test_mainfold\\QUELVAR.EXE 1 x\r\n"
      "Test_mainfold\\sub\\quelvar.dat 1 x\r\n"
      "Test_mainfold\\quelvar.exe.bak 2 y\r\n"
      "Test_mainfold\\quelvar 1 x\r\n"
      "Test_mainfold\\x.dat\0y 1 x\r\n"
      "a.b..c 3 z\r\n"s;
  write_file(release / "UpdateList.dat", list);
  quelvar::testing::ReferenceServer server(release.path());

  const auto entries = patch::load_update_entries(server.server(), game.path());

  EXPECT_EQ(entries, (std::vector<UpdateEntry>{{"Test_mainfold\\data\\a.pak", "aaaaaaaa", 1},
                                               {"Test_mainfold\\quelvar.exe.bak", "y", 2},
                                               {"a.b..c", "z", 3}}));
  EXPECT_EQ(quelvar::testing::read_file(game / "UpdateList.dat"), list);
}
