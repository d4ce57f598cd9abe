#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gamecfg/usersetting.h"
#include "support/scratch_dir.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::testing::read_file;
using quelvar::testing::write_file;
using namespace quelvar::gamecfg;

namespace {



std::string hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace

TEST(UserSetting, EmptyRecordWritesTheDefaultsAtTheirOffsets) {
  quelvar::testing::ScratchDir dir("us");
  write_usersetting(quelvar::util::path_text(dir.path), UserSettings{});
  // 1 | 1024 | 0 0 | 768 | 0 0 | 32 | 0 0 0 | 2 1 1 1 1 1 1 | mouse 1 provider 0 speaker 4 | 1
  EXPECT_EQ(hex(read_file(dir.path / "KVUserSetting.sys")), "010004000000030000200000000201010101010101000401");
}

TEST(UserSetting, SizesAreLittleEndianWithZeroGaps) {
  auto bytes = usersetting_bytes(UserSettings{.screenwidth = 0x1234, .screenheight = 0xABCD});
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(bytes[2], 0x12);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  EXPECT_EQ(bytes[5], 0xCD);
  EXPECT_EQ(bytes[6], 0xAB);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(bytes[8], 0);
}

TEST(UserSetting, AWrittenRecordReadsBackTheSameThirteenValues) {
  quelvar::testing::ScratchDir dir("us");
  UserSettings s{65535, 0, 16, 3, 0, 2, 1, 0, 2, 255, 7, 9, 250};
  write_usersetting(quelvar::util::path_text(dir.path), s);
  EXPECT_EQ(fs::file_size(dir.path / "KVUserSetting.sys"), 24u);
  auto back = read_usersetting(quelvar::util::path_text(dir.path));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
}

TEST(UserSetting, ReadingTakesTheFirst24BytesAndNeedsAll) {
  quelvar::testing::ScratchDir dir("us");
  // Offsets 0, 3-4, 7-8, 10-12 and 23 hold bytes the reader ignores.
  const std::string record(
      "\x7f\x00\x05\xff\xff\x20\x03\xff\xff\x10\xee\xee\xee\x09\x00\x01\x02\x00\x01\x02\x05\x06"
      "\x07\x55",
      24);
  struct Case {
    std::string bytes;
    bool reads;
  };
  const Case cases[] = {
      {record.substr(0, 23), false},
      {record, true},
      {record + "\xff\xff\xff\xff\xff\xff", true},
      {"", false},
  };
  for (const auto& c : cases) {
    write_file(dir.path / "KVUserSetting.sys", c.bytes);
    auto s = read_usersetting(quelvar::util::path_text(dir.path));
    ASSERT_EQ(s.has_value(), c.reads) << c.bytes.size();
    if (!s) continue;
    // As stored: no range test and no defaults.
    EXPECT_EQ(*s, (UserSettings{1280, 800, 16, 9, 0, 1, 2, 0, 1, 2, 5, 6, 7})) << c.bytes.size();
  }
}

TEST(UserSetting, MissingOrUnreadableFileReadsAsNoSettings) {
  quelvar::testing::ScratchDir dir("us");
  EXPECT_FALSE(read_usersetting(quelvar::util::path_text(dir.path)).has_value());
  fs::create_directory(dir.path / "KVUserSetting.sys");
  EXPECT_FALSE(read_usersetting(quelvar::util::path_text(dir.path)).has_value());
  EXPECT_FALSE(read_usersetting(quelvar::util::path_text(dir.path / "nowhere")).has_value());
}

TEST(UserSetting, AValueThatDoesNotFitFailsAndLeavesTheFileAsItWas) {
  quelvar::testing::ScratchDir dir("us");
  const std::string before = "not a settings file, but ours";
  write_file(dir.path / "KVUserSetting.sys", before);
  const UserSettings cases[] = {
      {.screenwidth = 65536}, {.screenheight = -1}, {.bitdepth = 256},
      {.shadow = -1},         {.speaker = 1000},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(write_usersetting(quelvar::util::path_text(dir.path), c), std::invalid_argument);
    EXPECT_EQ(read_file(dir.path / "KVUserSetting.sys"), before);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(UserSetting, TheMessageNamesTheField) {
  try {
    usersetting_bytes(UserSettings{.bitdepth = 256});
    FAIL() << "no failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("bitdepth"), std::string::npos) << e.what();
  }
}
