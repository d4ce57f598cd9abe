#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files/files.h"
#include "support/temp_dir.h"

using quelvar::testing::TempDir;

// A FIFO named like a wrapper file would hold a blocking read for ever.
TEST(CopyFileKeepTimes, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  quelvar::testing::write_file(dir / "kept.cfg", "old");
  ASSERT_EQ(mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
  EXPECT_THROW(quelvar::platform::copy_file_keep_times(dir / "pipe.cfg", dir / "kept.cfg"), std::runtime_error);
  EXPECT_THROW(quelvar::platform::write_file_keep_times(dir / "pipe.cfg", dir / "kept.cfg", "new"), std::runtime_error);
  EXPECT_EQ(quelvar::testing::read_file(dir / "kept.cfg"), "old");
}
