#include <gtest/gtest.h>

#include "fixtures.h"
#include "render/dgvoodoo.h"
#include "support/platform_stand_ins.h"
#include "util/path.h"

using quelvar::testing::FileTimes;
using quelvar::testing::GameFolder;
using namespace quelvar::render;

TEST(DgVoodooDeploy, CopiesKeepTheSourcesFileTimes) {
  GameFolder game;
  game.store({"D3D9.dll", "dgVoodoo_ultra.conf"});
  // Below a second, in whole 100 ns steps that both platforms keep.
  const FileTimes times{1000000000LL * 1000000000 + 123456700, 1100000000LL * 1000000000 + 987654300};
  for (const char* name : {"D3D9.dll", "dgVoodoo_ultra.conf"})
    quelvar::testing::set_file_times(game.storage / name, times);
  ASSERT_TRUE(deploy_dgvoodoo(quelvar::util::path_text(game.path), "ULTRA"));
  for (const char* name : {"D3D9.dll", "dgVoodoo.conf"}) {
    const FileTimes copied = quelvar::testing::file_times(game.path / name);
    EXPECT_EQ(copied.write_ns, times.write_ns) << name;
    // Access times are kept to the second: a file system may update them on its own later.
    EXPECT_EQ(copied.access_ns / 1000000000, times.access_ns / 1000000000) << name;
  }
}
