// The Windows adapter query itself: wmic through cmd, whose output into a
// pipe is UTF-16 behind a byte-order mark.
#include <gtest/gtest.h>

#include "gamecfg/hardware.h"

TEST(AdapterQuery, TheQueryIsWmicsVideoControllerNames) {
  EXPECT_STREQ(quelvar::gamecfg::ADAPTER_QUERY_COMMAND, "wmic path win32_videocontroller get name");
}

TEST(AdapterQuery, TheBuiltInQueryNamesThisMachinesAdaptersInPlainText) {
  // Every Windows machine has a display adapter, if only the basic one.
  const auto names = quelvar::gamecfg::list_video_adapters();
  ASSERT_TRUE(names.has_value());
  ASSERT_FALSE(names->empty());
  for (const auto& name : *names) {
    EXPECT_EQ(name.find('\0'), std::string::npos) << name;  // UTF-16 read as bytes
    EXPECT_FALSE(name.starts_with("\xFF\xFE")) << name;
    EXPECT_NE(name, "Name");
  }
}
