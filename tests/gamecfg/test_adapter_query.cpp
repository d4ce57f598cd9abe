// The adapter-name query against real processes: stand-in commands in place
// of the machine's graphics adapters.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gamecfg/hardware.h"
#include "platform/command.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelvar::gamecfg::list_video_adapters;
using Names = std::vector<std::string>;

TEST(AdapterQuery, CrLfOutputWithPaddedNamesGivesTheBareNames) {
  auto names = list_video_adapters(
      R"(printf 'Name  \r\r\nIntel(R) UHD Graphics 630   \r\r\n\r\r\n  NVIDIA GeForce GTX 1060 6GB\t \r\r\n\r\r\n')",
      2s);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"Intel(R) UHD Graphics 630", "NVIDIA GeForce GTX 1060 6GB"}));
}

TEST(AdapterQuery, HeaderOnlyIsAnEmptyListNotAFailure) {
  auto names = list_video_adapters("printf 'Name\\r\\n\\r\\n'", 2s);
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
}

TEST(AdapterQuery, ParsingDropsEmptyPiecesTheExactHeaderAndInvalidUtf8) {
  struct Case {
    std::string output;
    Names names;
  };
  const Case cases[] = {
      {"", {}},
      {"Name", {}},
      {"name\nNAME\n Name \nNames", {"name", "NAME", "Names"}},
      {"Radeon\xff\xfe Pro\n", {"Radeon Pro"}},
      {"Gr\xc3\xa1\x66icos\r\n", {"Gráficos"}},
      {"\t \r\n\n  a  b  \n", {"a  b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(quelvar::gamecfg::parse_adapter_names(c.output), c.names) << c.output;
}

TEST(AdapterQuery, NonZeroExitIsAFailureWhateverItPrinted) {
  EXPECT_FALSE(list_video_adapters("echo Name; echo 'NVIDIA GeForce'; exit 3", 2s).has_value());
  EXPECT_FALSE(list_video_adapters("no-such-management-tool-here 2>/dev/null", 2s).has_value());
}

TEST(AdapterQuery, ACommandPastTheDefaultLimitFailsAfterAboutFiveSeconds) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(list_video_adapters("echo Name; echo Adapter; sleep 30").has_value());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 5s);
}

TEST(AdapterQuery, AGrandchildHoldingTheOutputDoesNotHoldTheCaller) {
  quelvar::testing::ScratchDir dir("aq");
  const fs::path pid_file = dir.path / "grandchild.pid";
  // The shell exits at once; its background child keeps stdout open.
  auto result = quelvar::platform::run_shell_query(
      "echo Name; sleep 30 & echo $! > '" + pid_file.string() + "'; exit 0", 300ms);
  EXPECT_EQ(result.status, quelvar::platform::CommandResult::Status::timed_out);
  // The whole group was ended: the grandchild is gone too.
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(AdapterQuery, AFinishedQueryReportsItsExitCodeAndOutput) {
  auto result = quelvar::platform::run_shell_query("printf abc; exit 7", 2s);
  EXPECT_EQ(result.status, quelvar::platform::CommandResult::Status::finished);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(result.output, "abc");
}

TEST(AdapterQuery, TheBuiltInQueryListsEveryDisplayControllerOfLspci) {
  quelvar::testing::ScratchDir dir("aq");
  // A stand-in lspci printing what `lspci -mm -nn` prints on a machine with
  // two display controllers among other devices.
  std::ofstream(dir.path / "lspci")
      << "#!/bin/sh\ncat <<'OUT'\n"
         "00:00.0 \"Host bridge [0600]\" \"Intel Corporation [8086]\" \"8th Gen Core [3ec2]\" -r07 \"Dell [1028]\" \"Device [085a]\"\n"
         "00:02.0 \"VGA compatible controller [0300]\" \"Intel Corporation [8086]\" \"UHD Graphics 630 [3e92]\" -r02 \"Dell [1028]\" \"Device [085a]\"\n"
         "01:00.0 \"3D controller [0302]\" \"NVIDIA Corporation [10de]\" \"TU117M [GeForce GTX 1650 Mobile / Max-Q] [1f91]\" -ra1 \"Dell [1028]\" \"Device [085a]\"\n"
         "01:00.1 \"Audio device [0403]\" \"NVIDIA Corporation [10de]\" \"Device [10fa]\" -ra1 \"\" \"\"\n"
         "OUT\n";
  fs::permissions(dir.path / "lspci", fs::perms::owner_all);
  const std::string with_stand_in = "PATH='" + dir.path.string() + "':$PATH; " +
                                    quelvar::gamecfg::ADAPTER_QUERY_COMMAND;
  auto names = list_video_adapters(with_stand_in, 5s);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"Intel Corporation UHD Graphics 630",
                           "NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]"}));

  // Without lspci the query fails rather than reporting no adapters.
  fs::remove(dir.path / "lspci");
  EXPECT_FALSE(list_video_adapters("PATH='" + dir.path.string() + "'; { " +
                                       quelvar::gamecfg::ADAPTER_QUERY_COMMAND + "; } 2>/dev/null",
                                   5s)
                   .has_value());
}

TEST(AdapterQuery, TheBuiltInQueryRunsOnThisMachine) {
  // Whatever adapters this machine has (possibly none), the query succeeds.
  EXPECT_TRUE(list_video_adapters().has_value());
}
