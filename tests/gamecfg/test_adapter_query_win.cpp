// The Windows adapter query itself: wmic through cmd, whose output into a
// pipe is UTF-16 behind a byte-order mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gamecfg/hardware.h"
#include "support/scratch_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;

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

TEST(AdapterQuery, AWmicInTheCurrentFolderIsNeverRun) {
  // cmd looks in its current folder first; the launcher's is the game folder.
  quelvar::testing::ScratchDir game("wmic");
  const fs::path mark = game.path / "ran.txt";
  std::ofstream(game.path / "wmic.bat") << "@echo ran>\"" << quelvar::util::path_text(mark)
                                        << "\"\r\n@echo Name\r\n@echo Planted\r\n";
  const fs::path before = fs::current_path();
  fs::current_path(game.path);
  const auto names = quelvar::gamecfg::list_video_adapters();
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(mark));
  if (names) {
    EXPECT_EQ(std::count(names->begin(), names->end(), "Planted"), 0);
  }
}
