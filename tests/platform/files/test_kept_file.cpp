/*
 * Checks when a partly written file may be taken up again and when it must be left alone.
 * NewFile::open_kept gives an open file for a regular file with a single name that belongs to the
 * running account, and an empty optional for the cases tried here that break this. The link and
 * owner tests then read the file on disk again, to show that the refusal left its bytes unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/files.h"
#include "support/platform_stand_ins.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::platform::NewFile;
using quelvar::testing::read_file;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
using quelvar::util::to_path;

TEST(KeptFile, OurOwnRegularFileIsReopenedToGoOnAtItsEnd) {
  TempDir dir;
  const std::string path = dir / "part.tmp";
  write_file(to_path(path), "first half|");
  std::optional<NewFile> kept = NewFile::open_kept(path);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->size(), 11u);
  char lead[5] = {};
  EXPECT_EQ(kept->read_at(0, lead, 5), 5u);
  EXPECT_EQ(std::string(lead, 5), "first");
  // The read at offset 0 must not move the place of writing: these bytes belong after the 11
  // already there.
  kept->write("second half");
  kept->close();
  EXPECT_EQ(read_file(to_path(path)), "first half|second half");
}

TEST(KeptFile, AnythingButAPlainFileOfOneNameIsNotOpened) {
  TempDir dir, outside;
  const std::string victim = outside / "victim";
  write_file(to_path(victim), "outside");
  fs::create_directory(to_path(dir / "folder"));
  // The victim now has two names, so a write through "hard" would change a file outside the
  // folder.
  fs::create_hard_link(to_path(victim), to_path(dir / "hard"));
  bool links = true;
  try {
    fs::create_symlink(to_path(victim), to_path(dir / "soft"));
  } catch (const fs::filesystem_error&) {
    links = false;  // a Windows account without the right to make links
  }
  for (const char* name : {"missing", "folder", "hard", "soft"}) {
    if (std::string(name) == "soft" && !links) continue;
    EXPECT_FALSE(NewFile::open_kept(dir / name).has_value()) << name;
  }
  EXPECT_EQ(read_file(to_path(victim)), "outside");
}

// Another account could have left a part to be finished by our launcher.
TEST(KeptFile, AFileOfAnotherOwnerIsNotTakenUp) {
  TempDir dir;
  const auto path = quelvar::testing::part_of_another_owner(dir.path());
  if (!path) GTEST_SKIP() << "this system cannot give a file to another owner here";
  EXPECT_FALSE(NewFile::open_kept(*path).has_value());
  EXPECT_EQ(read_file(to_path(*path)), "left by someone else|");
}
