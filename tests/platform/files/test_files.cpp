#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "support/temp_dir.h"

using quelvar::testing::TempDir;

TEST(ReadFile, WholeContentOrNothingNeverAnException) {
  TempDir dir;
  quelvar::testing::write_file(dir / "a.bin", std::string("x\0y\r\n", 5));
  quelvar::testing::write_file(dir / "empty", "");
  EXPECT_EQ(quelvar::platform::read_file(dir / "a.bin"), std::string("x\0y\r\n", 5));
  EXPECT_EQ(quelvar::platform::read_file(dir / "empty"), std::string());
  EXPECT_EQ(quelvar::platform::read_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(quelvar::platform::read_file(dir.path()), std::nullopt);  // a folder
}
