#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gamecfg/kvspec.h"
#include "kvspec_text.h"
#include "support/scratch_dir.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::testing::read_file;
using quelvar::testing::write_file;
using namespace quelvar::gamecfg;

namespace {


// The three presets exactly as the game expects them.
const char* const PRESETS_FILE =
    "[LOW]\r\nscreenwidth=1024\r\nscreenheight=768\r\nbitdepth=16\r\nModelCount=30\r\nStartLOD=1\r\n"
    "GrassArea=0.0\r\nSMObjArea=500.0\r\nLODDetail=0.01\r\nLODLow1=600.0\r\nLODFar=1600.0\r\n"
    "CamFar=1600.0\r\nCharLOD1=400.0\r\nCamJitterVisibleDistance=500.0\r\n"
    "SpriteSystemVisibleDistance=200.0\r\nSpriteVisibleDistance=200.0\r\nSoundVisibleDistance=200.0\r\n"
    "ModelVisibleDistance=200.0\r\nDynaLightVisibleDistance=100.0\r\n\r\n"
    "[MEDIUM]\r\nscreenwidth=1024\r\nscreenheight=768\r\nbitdepth=32\r\nModelCount=40\r\nStartLOD=1\r\n"
    "GrassArea=300.0\r\nSMObjArea=600.0\r\nLODDetail=0.01\r\nLODLow1=800.0\r\nLODFar=2000.0\r\n"
    "CamFar=2000.0\r\nCharLOD1=400.0\r\nCamJitterVisibleDistance=500.0\r\n"
    "SpriteSystemVisibleDistance=300.0\r\nSpriteVisibleDistance=300.0\r\nSoundVisibleDistance=350.0\r\n"
    "ModelVisibleDistance=300.0\r\nDynaLightVisibleDistance=200.0\r\n\r\n"
    "[HIGH]\r\nscreenwidth=1024\r\nscreenheight=768\r\nbitdepth=32\r\nModelCount=50\r\nStartLOD=1\r\n"
    "GrassArea=1000.0\r\nSMObjArea=1000.0\r\nLODDetail=0.01\r\nLODLow1=1000.0\r\nLODFar=3200.0\r\n"
    "CamFar=3500.0\r\nCharLOD1=400.0\r\nCamJitterVisibleDistance=500.0\r\n"
    "SpriteSystemVisibleDistance=400.0\r\nSpriteVisibleDistance=600.0\r\nSoundVisibleDistance=600.0\r\n"
    "ModelVisibleDistance=600.0\r\nDynaLightVisibleDistance=300.0\r\n\r\n";


}  // namespace

TEST(KvSpec, EmptySetWritesTheThreePresetsExactly) {
  quelvar::testing::ScratchDir dir("kvspec");
  write_kvspec(quelvar::util::path_text(dir.path), {});
  std::string text = read_file(dir.path / "KVSpec.cfg");
  EXPECT_EQ(text, PRESETS_FILE);
  EXPECT_TRUE(text.ends_with("\r\n\r\n"));
}

TEST(KvSpec, NumbersAreWrittenByTheirKeysKind) {
  struct Case {
    const char* key;
    double value;
    const char* line;
  };
  const Case cases[] = {
      {"CamFar", 1600, "CamFar=1600.0"},
      {"CamFar", 2.5, "CamFar=2.5"},
      {"LODDetail", 0.01, "LODDetail=0.01"},
      {"SoundVisibleDistance", 200.0 * 1.1, "SoundVisibleDistance=220.00000000000003"},
      {"GrassArea", 0.0, "GrassArea=0.0"},
      {"screenheight", 768.5, "screenheight=768"},
      {"ModelCount", -0.5, "ModelCount=0"},
      {"bitdepth", -3.9, "bitdepth=-3"},
  };
  for (const auto& c : cases) {
    SectionSet set{{"LOW", {{c.key, c.value}}}};
    EXPECT_EQ(line_of(kvspec_text(set), "LOW", c.key), c.line) << c.key << " " << c.value;
  }
}

TEST(KvSpec, KeysMissingFromASectionTakeTheMediumPresetValues) {
  // Whatever the section's own name: HIGH's preset would give 3500.0.
  SectionSet set{{"HIGH", {{"ModelCount", 55}}}};
  std::string text = kvspec_text(set);
  EXPECT_EQ(line_of(text, "HIGH", "CamFar"), "CamFar=2000.0");
  EXPECT_EQ(line_of(text, "HIGH", "bitdepth"), "bitdepth=32");
  EXPECT_EQ(line_of(text, "HIGH", "ModelCount"), "ModelCount=55");
}

TEST(KvSpec, OnlyTheThreeUpperCaseSectionsAndKnownKeysAreWritten) {
  SectionSet set{{"low", {{"CamFar", 1.0}}},
                 {"ULTRA", {{"CamFar", 2.0}}},
                 {"Medium", {{"CamFar", 3.0}}},
                 {"LOW", {{"CamFar", 1700.0}, {"NotAKey", 9.0}}}};
  std::string text = kvspec_text(set);
  EXPECT_EQ(text.find("[low]"), std::string::npos);
  EXPECT_EQ(text.find("ULTRA"), std::string::npos);
  EXPECT_EQ(text.find("NotAKey"), std::string::npos);
  EXPECT_EQ(line_of(text, "LOW", "CamFar"), "CamFar=1700.0");
  EXPECT_EQ(line_of(text, "MEDIUM", "CamFar"), "CamFar=2000.0");
  // 3 sections of a header, 18 keys and an empty line.
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 60u);
}

TEST(KvSpec, PresetsHoldAllKeysAndStayUnchangedByWriting) {
  for (auto name : KVSPEC_SECTION_NAMES) {
    const Section& s = KVSPEC_PRESETS.find(name)->second;
    EXPECT_EQ(s.size(), 18u) << name;
    for (auto key : KVSPEC_KEY_ORDER) EXPECT_TRUE(s.contains(key)) << name << " " << key;
  }
  SectionSet copy = KVSPEC_PRESETS;
  copy["MEDIUM"]["CamFar"] = 1.5;
  EXPECT_EQ(KVSPEC_PRESETS.find("MEDIUM")->second.find("CamFar")->second, 2000.0);
}

TEST(KvSpec, AFailedWriteLeavesTheFormerFileAndNoTemporaryFile) {
  quelvar::testing::ScratchDir dir("kvspec");
  write_kvspec(quelvar::util::path_text(dir.path), {});
  // A folder in the way of the rename makes the write fail after the
  // temporary file was written.
  fs::path blocked = dir.path / "blocked";
  fs::create_directories(blocked / "KVSpec.cfg" / "inside");
  EXPECT_THROW(write_kvspec(quelvar::util::path_text(blocked), {}), std::runtime_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1);
  EXPECT_THROW(write_kvspec(quelvar::util::path_text(dir.path / "missing"), {}), std::runtime_error);
  EXPECT_EQ(read_file(dir.path / "KVSpec.cfg"), PRESETS_FILE);
}

TEST(KvSpec, ReplacesAnExistingLongerFileWhole) {
  quelvar::testing::ScratchDir dir("kvspec");
  std::ofstream(dir.path / "KVSpec.cfg", std::ios::binary) << std::string(10000, 'x');
  write_kvspec(quelvar::util::path_text(dir.path), {});
  EXPECT_EQ(read_file(dir.path / "KVSpec.cfg"), PRESETS_FILE);
}
