/*
 * Checks that reading a file returns its exact bytes or nothing, and that the copying functions
 * refuse a link as their source without touching the target.
 */
#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "support/temp_dir.h"

using quelvar::testing::TempDir;

TEST(ReadFile, WholeContentOrNothingNeverAnException) {
  TempDir dir;
  // The length of 5 keeps the zero byte in, and "\r\n" would show any newline translation.
  quelvar::testing::write_file(dir / "a.bin", std::string("x\0y\r\n", 5));
  quelvar::testing::write_file(dir / "empty", "");
  EXPECT_EQ(quelvar::platform::read_file(dir / "a.bin"), std::string("x\0y\r\n", 5));
  // An empty file is a present but empty string, distinct from the nullopt of a failed read.
  EXPECT_EQ(quelvar::platform::read_file(dir / "empty"), std::string());
  EXPECT_EQ(quelvar::platform::read_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(quelvar::platform::read_file(dir.path()), std::nullopt);  // a folder
}

TEST(CopyFileKeepTimes, ALinkIsNeverFollowedAndTheTargetStays) {
  TempDir dir;
  quelvar::testing::write_file(dir / "secret.txt", "elsewhere");
  quelvar::testing::write_file(dir / "kept.cfg", "old");
  std::error_code ec;
  std::filesystem::create_symlink(dir / "secret.txt", dir / "link.cfg", ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type.
  for (const auto& copy :
       {+[](const std::string&from, const std::string&to) { quelvar::platform::copy_file_keep_times(from, to); },
        +[](const std::string&from, const std::string&to) {
          quelvar::platform::write_file_keep_times(from, to, "new");
        }}) {
    EXPECT_THROW(copy(dir / "link.cfg", dir / "kept.cfg"), std::runtime_error);
    EXPECT_EQ(quelvar::testing::read_file(dir / "kept.cfg"), "old");
  }
}
