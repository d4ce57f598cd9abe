// File times through POSIX calls (nanoseconds, access time too).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "render/dgvoodoo.h"
#include "util/path.h"

using quelvar::testing::GameFolder;
using namespace quelvar::render;

TEST(DgVoodooDeploy, CopiesKeepTheSourcesFileTimes) {
  GameFolder game;
  game.store({"D3D9.dll", "dgVoodoo_ultra.conf"});
  const timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  for (const char* name : {"D3D9.dll", "dgVoodoo_ultra.conf"})
    ASSERT_EQ(utimensat(AT_FDCWD, (game.storage / name).c_str(), times, 0), 0);
  ASSERT_TRUE(deploy_dgvoodoo(quelvar::util::path_text(game.path), "ULTRA"));
  for (const char* name : {"D3D9.dll", "dgVoodoo.conf"}) {
    struct stat st {};
    ASSERT_EQ(stat((game.path / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000) << name;
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321) << name;
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << name;
  }
}
