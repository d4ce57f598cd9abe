// Version files are plain text in the system's own encoding: Windows' ANSI
// code page, UTF-8 on Linux. A letter of that code page must reach the
// launcher version comparison, not be dropped as undecodable.
#include <gtest/gtest.h>

#include <string>

#include "app/settings.h"
#include "patch/list/update_list.h"
#include "platform/system/system_text.h"
#include "selfupdate/self_update.h"
#include "support/platform_stand_ins.h"
#include "support/temp_dir.h"

using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// "é": 0xE9 in code page 1252.
std::string e_acute() {
  const auto bytes = quelvar::testing::in_system_code_page("\xC3\xA9");
  return bytes.value_or("");
}

}  // namespace

TEST(SystemText, ALetterOfTheCodePageIsKept) {
  if (e_acute().empty()) GTEST_SKIP() << "the system's code page has no é";
  EXPECT_EQ(quelvar::platform::from_system_text("v4.0" + e_acute() + "\r\n"), "v4.0\xC3\xA9\r\n");
}

TEST(SystemText, BytesThatDoNotDecodeAreDropped) {
  if (!quelvar::testing::system_text_drops_non_utf8()) GTEST_SKIP() << "the ANSI code page reads these bytes as letters";
  EXPECT_EQ(quelvar::platform::from_system_text("4.\xff\xc3"
                                                "0\xe2\x82"),
            "4.0");
}

TEST(SystemText, TheLauncherVersionKeepsTheLetterAndIsNewer) {
  if (e_acute().empty()) GTEST_SKIP() << "the system's code page has no é";
  TempDir dir;
  const std::string own(quelvar::LAUNCHER_VERSION);
  write_file(dir / "Quelvar.dat", own + e_acute() + "\r\n");
  const std::string offered = quelvar::selfupdate::parse_launcher_version(dir / "Quelvar.dat");
  EXPECT_EQ(offered, own + "\xC3\xA9");
  // Dropped, the letter would leave the launcher's own version: no update.
  EXPECT_TRUE(quelvar::selfupdate::is_newer_version(offered, own));
}

TEST(SystemText, TheGameVersionFileKeepsTheLetter) {
  if (e_acute().empty()) GTEST_SKIP() << "the system's code page has no é";
  TempDir dir;
  write_file(dir / "version.dat", "1.0" + e_acute() + "\r\n2.5\r\n");
  // "1.0é" is no number, so the next line decides.
  EXPECT_DOUBLE_EQ(quelvar::patch::parse_version(dir / "version.dat"), 2.5);
}
