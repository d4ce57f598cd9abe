// The adapter-name query against real processes: stand-in commands, run
// through the platform's shell, in place of the machine's graphics adapters.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gamecfg/hardware.h"
#include "platform/process/command.h"
#include "support/platform_stand_ins.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelvar::gamecfg::list_video_adapters;
using quelvar::testing::printing_query;
using quelvar::testing::STAND_IN_LIMIT;
using Names = std::vector<std::string>;

// Lines end in \r\r\n here, so a carriage return is left over after splitting at \r\n or \n. Names
// must be trimmed before the header is compared and before empty lines are dropped.
TEST(AdapterQuery, CrLfOutputWithPaddedNamesGivesTheBareNames) {
  auto names = list_video_adapters(
      printing_query(
          "Name  \r\r\nIntel(R) UHD Graphics 630   \r\r\n\r\r\n  NVIDIA GeForce GTX 1060 6GB\t \r\r\n\r\r\n"),
      STAND_IN_LIMIT);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"Intel(R) UHD Graphics 630", "NVIDIA GeForce GTX 1060 6GB"}));
}

// An empty list means the query worked and named no adapter; a missing value means the query
// itself failed.
TEST(AdapterQuery, HeaderOnlyIsAnEmptyListNotAFailure) {
  auto names = list_video_adapters(printing_query("Name\r\n\r\n"), STAND_IN_LIMIT);
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
}

// The header is matched after trimming and with exact case: " Name " goes, while "name", "NAME"
// and "Names" stay as adapters. Invalid bytes are cut out without losing the rest of the name, and
// blanks inside a name are kept.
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

// With exit code 3 even a well-formed name in the output is discarded.
TEST(AdapterQuery, NonZeroExitIsAFailureWhateverItPrinted) {
  EXPECT_FALSE(list_video_adapters(printing_query("Name\nNVIDIA GeForce\n", 3), STAND_IN_LIMIT).has_value());
  EXPECT_FALSE(list_video_adapters(quelvar::testing::missing_tool_query(), STAND_IN_LIMIT).has_value());
}

TEST(AdapterQuery, ACommandPastTheDefaultLimitFailsAfterAboutFiveSeconds) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(list_video_adapters(printing_query("Name\nAdapter\n", 0, 30s)).has_value());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 5s);
}

TEST(AdapterQuery, AGrandchildHoldingTheOutputDoesNotHoldTheCaller) {
  quelvar::testing::ScratchDir dir("aq");
  const fs::path pid_file = dir.path / "grandchild.pid";
  // The stand-in exits at once; the child it starts keeps stdout open.
  auto result = quelvar::platform::run_shell_query(
      quelvar::testing::shell_command(quelvar::testing::stand_in_program("stand_in_query"),
                                      {"hold", quelvar::util::path_text(pid_file)}),
      3s);
  EXPECT_EQ(result.status, quelvar::testing::ORPHAN_HOLDING_THE_OUTPUT_ENDS_AS);
  // Whatever the shell left behind was ended: the grandchild is gone too.
  std::ifstream in(pid_file);
  long grandchild = 0;
  // Stops the test when the file is missing or holds no number, so that the loop below never polls
  // a meaningless process id.
  ASSERT_TRUE(in >> grandchild);
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  // A killed process may take a moment to disappear, so this polls up to 500 times, 10 ms apart,
  // about 5 seconds in all.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = quelvar::testing::process_gone(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

// At this level a non-zero exit still counts as finished, with code and output both kept; it is
// list_video_adapters that turns such an exit into a failure.
TEST(AdapterQuery, AFinishedQueryReportsItsExitCodeAndOutput) {
  auto result = quelvar::platform::run_shell_query(printing_query("abc", 7), STAND_IN_LIMIT);
  EXPECT_EQ(result.status, quelvar::platform::CommandResult::Status::finished);
  EXPECT_EQ(result.exit_code, 7);
  EXPECT_EQ(result.output, "abc");
}

TEST(AdapterQuery, Utf16OutputWithItsByteOrderMarkIsDecoded) {
  // What wmic writes into a pipe: UTF-16LE behind FF FE.
  auto utf16 = [](std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    // Each unit is written low byte first, so "N" becomes 4E 00. The emoji U+1F3AE lies outside
    // the 16-bit range and arrives as the two units D83C DFAE, bytes 3C D8 AE DF, which the
    // decoder must join into one character.
    for (char16_t u : text) {
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    return bytes;
  };
  auto names = list_video_adapters(
      printing_query(utf16(u"Name  \r\r\nGráficos Intel\u00AE HD \r\r\nNVIDIA GeForce \U0001F3AE\r\r\n")),
      STAND_IN_LIMIT);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"Gráficos Intel® HD", "NVIDIA GeForce 🎮"}));
}

TEST(AdapterQuery, TheBuiltInQueryRunsOnThisMachine) {
  // Whatever adapters this machine has (possibly none), the query succeeds.
  EXPECT_TRUE(list_video_adapters().has_value());
}
