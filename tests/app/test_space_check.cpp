/*
 * Checks how much free disk space an update is reckoned to need and how a shortage is worded. The
 * first test feeds hand-made items straight to the calculation, while the second derives them from
 * list entries and a real folder before passing them on. The last test covers the text shown for a
 * number of missing bytes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/space_check.h"
#include "support/temp_dir.h"

using quelvar::SpaceItem;

TEST(SpaceNeeded, GrowthPlusTheLargestTemporaryFilesBesideTheirOldFiles) {
  struct Case {
    const char* name;
    // An item reads: listed size, whether it replaces an old file, that file's size, bytes already
    // kept. For {100, true, 30, 40}, 60 bytes are left to fetch: 30 of growth and 30 beside the
    // old file.
    std::vector<SpaceItem> items;
    // Limits how many old files count as standing beside their replacements. With 2, the sizes 10,
    // 30 and 20 add 30 + 20, and the 10 is left out.
    std::size_t parallel;
    std::uint64_t needed;
  };
  // Twice BIG plus 1 is exactly MAX, so the last row reaches the limit by plain addition, while
  // three times BIG would wrap round and must stop there.
  constexpr std::int64_t BIG = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"new files: their sizes", {{100, false, 0, 0}, {250, false, 0, 0}}, 32, 350},
      {"a smaller replacement: only its temporary file", {{100, true, 300, 0}}, 32, 100},
      {"a larger replacement: growth, then the old file beside it", {{300, true, 100, 0}}, 32, 200 + 100},
      {"an empty old file costs nothing beside", {{100, true, 0, 0}}, 32, 100},
      {"2000 MiB replaced by 2100 MiB fits in 2150 MiB", {{2100ll << 20, true, 2000ull << 20, 0}}, 32, 2100ull << 20},
      {"a size of 0 is unknown", {{0, false, 0, 0}, {0, true, 500, 0}, {-1, false, 0, 0}}, 32, 0},
      {"a big file built from its old one: its temporary file whole beside it",
       {{8 << 20, true, 8 << 20, 0}},
       32,
       8 << 20},
      {"a kept part holds its bytes already", {{100, false, 0, 40}}, 32, 60},
      {"a kept part of a replacement", {{100, true, 30, 40}}, 32, 30 + 30},
      {"a part longer than the file", {{100, false, 0, 150}}, 32, 0},
      {"only the largest replacements run at once",
       {{10, true, 10, 0}, {30, true, 30, 0}, {20, true, 20, 0}, {1000, false, 0, 0}},
       2,
       1000 + 30 + 20},
      {"the largest after their kept parts", {{50, true, 50, 45}, {30, true, 30, 0}, {20, true, 20, 0}}, 2, 30 + 20},
      {"sizes summing past 2^64 stop at the largest need",
       {{BIG, false, 0, 0}, {BIG, false, 0, 0}, {BIG, false, 0, 0}},
       32,
       MAX},
      {"the growth and the old files beside summing past 2^64",
       {{BIG, true, BIG / 2, 0}, {BIG, true, BIG / 2, 0}, {BIG, false, 0, 0}},
       32,
       MAX},
      {"the old files beside alone summing past 2^64",
       {{BIG, true, BIG, 0}, {BIG, true, BIG, 0}, {BIG, true, BIG, 0}},
       32,
       MAX},
      {"just below the largest need: exact", {{BIG, false, 0, 0}, {BIG, false, 0, 0}, {1, false, 0, 0}}, 32, MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(quelvar::space_needed(c.items, c.parallel), c.needed) << c.name;
}

TEST(SpaceNeeded, ItemsAsTheFolderHoldsThemNow) {
  quelvar::testing::TempDir dir;
  quelvar::testing::write_file(dir / "data/old.pak", std::string(700, 'o'));
  // No part.pak stands beside it, so its 300 bytes count as kept and the entry as a new file.
  quelvar::testing::write_file(dir / "data/part.pak.tmp", std::string(300, 'p'));
  const std::vector<quelvar::patch::UpdateEntry> entries = {
      {"Test_mainfold\\data\\old.pak", "", 1000},
      {"Test_mainfold\\data\\part.pak", "", 1000},
      {"Test_mainfold\\data\\unknown.pak", "", 0},
  };
  const auto items = quelvar::space_items(entries, dir.path());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].replaces);
  EXPECT_EQ(items[0].existing, 700u);
  EXPECT_EQ(items[0].kept, 0u);
  EXPECT_FALSE(items[1].replaces);
  EXPECT_EQ(items[1].kept, 300u);
  EXPECT_EQ(items[2].listed, 0);
  // 300 of growth and the old 700 beside it; 700 for the part's rest.
  EXPECT_EQ(quelvar::space_needed(items, 32), 300u + 700u + 700u);
}

TEST(SpaceMessage, MissingMegabytesRoundedUpOrTheFullDisk) {
  const std::uint64_t mib = 1 << 20;
  struct Case {
    std::uint64_t missing;
    const char* text;
  };
  // Tenths are rounded up, so one missing byte shows as 0.1 and never as 0.0. 12 MiB plus 314572
  // bytes is just under 12.3 and is rounded to it. Zero missing selects the full-disk text.
  const std::vector<Case> cases = {
      {1, "Espacio insuficiente: faltan 0.1 MB en /juegos/x"},
      {mib, "Espacio insuficiente: faltan 1.0 MB en /juegos/x"},
      {mib + 1, "Espacio insuficiente: faltan 1.1 MB en /juegos/x"},
      {12 * mib + 3 * mib / 10, "Espacio insuficiente: faltan 12.3 MB en /juegos/x"},
      {2048 * mib, "Espacio insuficiente: faltan 2048.0 MB en /juegos/x"},
      {0, "Espacio insuficiente: el disco de /juegos/x está lleno"},
  };
  for (const auto& c : cases) EXPECT_EQ(quelvar::space_message(c.missing, "/juegos/x"), c.text) << c.missing;
}
