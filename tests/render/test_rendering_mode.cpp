/*
 * Checks how a rendering mode follows from the Quelvar.json in a game folder and from a query that
 * lists the graphics adapters. The queries passed in print a fixed list, fail, or leave a mark
 * file, so those results do not depend on the machine's own hardware. The first two tests take the
 * mode alone, where a stored mode makes the query needless. The others take the whole record,
 * which needs the query even when a mode is stored.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/api.h"
#include "fixtures.h"
#include "render/rendering_mode.h"
#include "support/platform_stand_ins.h"
#include "util/path.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelvar::Json;
using quelvar::gamecfg::AdapterQuery;
using quelvar::testing::GameFolder;
using quelvar::testing::write_file;
using namespace quelvar::render;

namespace {

using quelvar::testing::printing_query;
using quelvar::testing::STAND_IN_LIMIT;
// The first line is a column heading: the record expected further down lists only the two names
// after it.
const AdapterQuery DEDICATED{printing_query("Name\r\nIntel(R) UHD Graphics\r\nNVIDIA GeForce RTX 2060\r\n"),
                             STAND_IN_LIMIT};
const AdapterQuery INTEGRATED{printing_query("Name\r\nIntel(R) UHD Graphics\r\n"), STAND_IN_LIMIT};
const AdapterQuery FAILING{printing_query("", 1), STAND_IN_LIMIT};
// Leaves a mark when it runs, to show when the query is skipped.
AdapterQuery marking(const fs::path& mark) { return {quelvar::testing::marking_query(mark), STAND_IN_LIMIT}; }

}  // namespace

TEST(ActiveMode, AStoredModeIsUsedAsItIsWithoutAQuery) {
  for (const char* mode : {"ULTRA", "NATIVE", "ultra", "Whatever"}) {
    GameFolder game;
    write_file(game.path / "Quelvar.json", std::string("{\"rendering_mode\": \"") + mode + "\"}");
    // The stored text comes back letter for letter: "ultra" is not put in capitals and "Whatever"
    // is not refused.
    EXPECT_EQ(active_rendering_mode(quelvar::util::path_text(game.path), marking(game.path / "queried")), mode);
    EXPECT_FALSE(fs::exists(game.path / "queried")) << mode;
  }
}

TEST(ActiveMode, WithoutAStoredModeTheAdaptersRecommend) {
  struct Case {
    const char* file;
    AdapterQuery query;
    const char* mode;
  };
  // An empty or null mode counts as none stored. In the last row a byte order mark precedes the
  // JSON, and the expected COMPATIBLE comes from the adapters, not from the ULTRA in the file.
  const Case cases[] = {
      {nullptr, DEDICATED, "NATIVE"},
      {nullptr, INTEGRATED, "COMPATIBLE"},
      {nullptr, FAILING, "COMPATIBLE"},
      {"{\"rendering_mode\": \"\"}", DEDICATED, "NATIVE"},
      {"{\"rendering_mode\": null}", DEDICATED, "NATIVE"},
      {"\xEF\xBB\xBF{\"rendering_mode\": \"ULTRA\"}", INTEGRATED, "COMPATIBLE"},
  };
  for (const auto& c : cases) {
    GameFolder game;
    if (c.file) write_file(game.path / "Quelvar.json", c.file);
    EXPECT_EQ(active_rendering_mode(quelvar::util::path_text(game.path), c.query), c.mode)
        << (c.file ? c.file : "none");
  }
}

TEST(RenderingModeRecord, NoFileGivesTheRecommendationAndLeavesNoFile) {
  GameFolder game;
  game.store({"D3D9.dll"});
  // The dumped text is compared, so the order of the keys counts too.
  EXPECT_EQ(rendering_mode_record(quelvar::util::path_text(game.path), DEDICATED).dump(),
            R"({"current_mode":"NATIVE","recommended_mode":"NATIVE",)"
            R"("gpus":["Intel(R) UHD Graphics","NVIDIA GeForce RTX 2060"],"has_dedicated":true,)"
            R"("dgvoodoo_available":true})");
  EXPECT_FALSE(fs::exists(game.path / "Quelvar.json"));
}

TEST(RenderingModeRecord, AStoredModeIsCurrentAndTheQueryStillRuns) {
  GameFolder game;
  write_file(game.path / "Quelvar.json", "{\"rendering_mode\": \"ULTRA\"}");
  EXPECT_EQ(rendering_mode_record(quelvar::util::path_text(game.path), INTEGRATED).dump(),
            R"({"current_mode":"ULTRA","recommended_mode":"COMPATIBLE","gpus":["Intel(R) UHD Graphics"],)"
            R"("has_dedicated":false,"dgvoodoo_available":false})");
  EXPECT_EQ(rendering_mode_record(quelvar::util::path_text(game.path), FAILING).dump(),
            R"({"current_mode":"ULTRA","recommended_mode":"COMPATIBLE","gpus":[],)"
            R"("has_dedicated":false,"dgvoodoo_available":false})");
  rendering_mode_record(quelvar::util::path_text(game.path), marking(game.path / "queried"));
  EXPECT_TRUE(fs::exists(game.path / "queried"));
}

TEST(RenderingModeRecord, TheApiAnswersTheSameRecordWithTheBuiltInQuery) {
  GameFolder game;
  write_file(game.path / "Quelvar.json", "{\"rendering_mode\": \"COMPATIBLE\"}");
  quelvar::Api api(quelvar::util::path_text(game.path));
  // Both sides query the real adapters of this machine, so they are compared with each other and
  // not with a fixed text.
  EXPECT_EQ(api.get_rendering_mode(), rendering_mode_record(quelvar::util::path_text(game.path)));
  EXPECT_EQ(api._get_active_rendering_mode(), "COMPATIBLE");
}
