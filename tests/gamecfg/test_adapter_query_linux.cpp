// The Linux adapter query: the PCI display controllers that lspci lists.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "gamecfg/hardware.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelvar::gamecfg::list_video_adapters;
using Names = std::vector<std::string>;

TEST(AdapterQuery, TheBuiltInQueryListsEveryDisplayControllerOfLspci) {
  quelvar::testing::ScratchDir dir("aq");
  // A stand-in lspci printing what `lspci -mm -nn` prints on a machine with
  // two display controllers among other devices.
  std::ofstream(dir.path / "lspci")
      << "#!/bin/sh\ncat <<'OUT'\n"
         "00:00.0 \"Host bridge [0600]\" \"Intel Corporation [8086]\" \"8th Gen Core [3ec2]\" -r07 \"Dell [1028]\" "
         "\"Device [085a]\"\n"
         "00:02.0 \"VGA compatible controller [0300]\" \"Intel Corporation [8086]\" \"UHD Graphics 630 [3e92]\" -r02 "
         "\"Dell [1028]\" \"Device [085a]\"\n"
         "01:00.0 \"3D controller [0302]\" \"NVIDIA Corporation [10de]\" \"TU117M [GeForce GTX 1650 Mobile / Max-Q] "
         "[1f91]\" -ra1 \"Dell [1028]\" \"Device [085a]\"\n"
         "01:00.1 \"Audio device [0403]\" \"NVIDIA Corporation [10de]\" \"Device [10fa]\" -ra1 \"\" \"\"\n"
         "OUT\n";
  fs::permissions(dir.path / "lspci", fs::perms::owner_all);
  const std::string with_stand_in =
      "PATH='" + dir.path.string() + "':$PATH; " + quelvar::gamecfg::ADAPTER_QUERY_COMMAND;
  auto names = list_video_adapters(with_stand_in, 5s);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"Intel Corporation UHD Graphics 630",
                           "NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]"}));

  // Without lspci the query fails rather than reporting no adapters.
  fs::remove(dir.path / "lspci");
  EXPECT_FALSE(
      list_video_adapters(
          "PATH='" + dir.path.string() + "'; { " + quelvar::gamecfg::ADAPTER_QUERY_COMMAND + "; } 2>/dev/null", 5s)
          .has_value());
}
