#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/files/files.h"
#include "render/dgvoodoo.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::testing::GameFolder;
using quelvar::testing::write_file;
using namespace quelvar::render;

// Either DLL is enough, and configuration files without a DLL are not.
TEST(DgVoodooAvailable, NeedsTheStorageFolderWithADll) {
  struct Case {
    std::vector<const char*> stored;
    bool available;
  };
  const Case cases[] = {
      {{"D3D8.dll", "D3D9.dll", "dgVoodoo.conf", "dgVoodoo_ultra.conf"}, true},
      {{"D3D9.dll"}, true},
      {{"D3D8.dll"}, true},
      {{"dgVoodoo.conf", "dgVoodoo_ultra.conf"}, false},
      {{}, false},
      // Windows finds D3D9.dll under any case, as the client's loader does.
      {{"d3d9.dll"}, quelvar::platform::file_names_ignore_case()},
  };
  for (const auto& c : cases) {
    GameFolder game;
    // The folder is made even for the row without files, so that row tests an empty storage
    // folder. The missing folder is tested after the loop.
    fs::create_directories(game.storage);
    for (const char* name : c.stored) write_file(game.storage / name, "x");
    EXPECT_EQ(is_dgvoodoo_available(quelvar::util::path_text(game.path)), c.available) << c.stored.size();
  }
  GameFolder none;
  EXPECT_FALSE(is_dgvoodoo_available(quelvar::util::path_text(none.path)));
}

// A plain file under the storage folder's name must count as no wrapper: both calls answer false
// instead of throwing, and nothing is copied.
TEST(DgVoodooAvailable, AFileNamedLikeTheStorageFolderIsNoWrapper) {
  GameFolder game;
  write_file(game.storage, "not a folder");
  EXPECT_FALSE(is_dgvoodoo_available(quelvar::util::path_text(game.path)));
  EXPECT_FALSE(deploy_dgvoodoo(quelvar::util::path_text(game.path), "COMPATIBLE"));
  EXPECT_EQ(game.in_use("dgVoodoo.conf"), "<none>");
}

// Each stored file replaces the one in use, and a file missing from storage leaves the old one
// alone. The result is true once at least one DLL was copied: D3D9.dll alone gives true with the
// old D3D8.dll still there. Only the exact text "ULTRA" picks the ultra configuration; "ultra" and
// even "NATIVE" copy the plain one, so it is up to the caller not to deploy for the native mode.
TEST(DgVoodooDeploy, CopiesTheDllsAndTheModesConfiguration) {
  struct Case {
    std::vector<const char*> stored;
    std::string mode;
    bool result;
    const char* d3d8;
    const char* d3d9;
    const char* conf;
  };
  // The rows below build their lists from the range all to all + 4, so the 4 must change along
  // with the number of names here.
  const char* all[] = {"D3D8.dll", "D3D9.dll", "dgVoodoo.conf", "dgVoodoo_ultra.conf"};
  const Case cases[] = {
      {{all, all + 4}, "COMPATIBLE", true, "stored D3D8.dll", "stored D3D9.dll", "stored dgVoodoo.conf"},
      {{all, all + 4}, "ULTRA", true, "stored D3D8.dll", "stored D3D9.dll", "stored dgVoodoo_ultra.conf"},
      {{all, all + 4}, "ultra", true, "stored D3D8.dll", "stored D3D9.dll", "stored dgVoodoo.conf"},
      {{all, all + 4}, "NATIVE", true, "stored D3D8.dll", "stored D3D9.dll", "stored dgVoodoo.conf"},
      {{"D3D9.dll"}, "COMPATIBLE", true, "old D3D8.dll", "stored D3D9.dll", "old dgVoodoo.conf"},
      // Without the ultra configuration the one in use stays.
      {{"D3D8.dll", "D3D9.dll", "dgVoodoo.conf"}, "ULTRA", true, "stored D3D8.dll", "stored D3D9.dll",
       "old dgVoodoo.conf"},
      // Configuration files alone: copied, but no DLL means false.
      {{"dgVoodoo.conf", "dgVoodoo_ultra.conf"}, "ULTRA", false, "old D3D8.dll", "old D3D9.dll",
       "stored dgVoodoo_ultra.conf"},
      {{}, "COMPATIBLE", false, "old D3D8.dll", "old D3D9.dll", "old dgVoodoo.conf"},
  };
  for (const auto& c : cases) {
    GameFolder game;
    fs::create_directories(game.storage);
    for (const char* name : c.stored) write_file(game.storage / name, std::string("stored ") + name);
    // All three names exist beforehand, so a file that deploying leaves alone shows up as "old"
    // and not as missing.
    for (const char* name : {"D3D8.dll", "D3D9.dll", "dgVoodoo.conf"})
      write_file(game.path / name, std::string("old ") + name);
    EXPECT_EQ(deploy_dgvoodoo(quelvar::util::path_text(game.path), c.mode), c.result)
        << c.mode << " " << c.stored.size();
    EXPECT_EQ(game.in_use("D3D8.dll"), c.d3d8) << c.mode << " " << c.stored.size();
    EXPECT_EQ(game.in_use("D3D9.dll"), c.d3d9) << c.mode << " " << c.stored.size();
    EXPECT_EQ(game.in_use("dgVoodoo.conf"), c.conf) << c.mode << " " << c.stored.size();
    // The storage folder is only read.
    EXPECT_EQ(std::distance(fs::directory_iterator(game.storage), fs::directory_iterator()),
              static_cast<long>(c.stored.size()));
  }
}

// Both configurations are stored, so a default of "ULTRA" would show in the copied content.
TEST(DgVoodooDeploy, TheModeDefaultsToCompatible) {
  GameFolder game;
  game.store({"D3D8.dll", "dgVoodoo.conf", "dgVoodoo_ultra.conf"});
  EXPECT_TRUE(deploy_dgvoodoo(quelvar::util::path_text(game.path)));
  EXPECT_EQ(game.in_use("dgVoodoo.conf"), "stored dgVoodoo.conf");
}

// The copies go in the order D3D8.dll, D3D9.dll, configuration. When the second fails the first
// stays in the game folder, with no rollback, and the third is not reached.
TEST(DgVoodooDeploy, AFailedCopyFailsAndKeepsWhatWasCopiedBefore) {
  GameFolder game;
  game.store({"D3D8.dll", "dgVoodoo.conf"});
  // A folder under the second DLL's name makes its copy fail.
  fs::create_directories(game.storage / "D3D9.dll");
  EXPECT_THROW(deploy_dgvoodoo(quelvar::util::path_text(game.path), "COMPATIBLE"), std::runtime_error);
  EXPECT_EQ(game.in_use("D3D8.dll"), "stored D3D8.dll");
  EXPECT_EQ(game.in_use("dgVoodoo.conf"), "<none>");
}

// The game folder also gets a dgVoodoo_ultra.conf and an unrelated DLL. Both must stay, because
// deploying puts the ultra configuration in place under the name dgVoodoo.conf and so does not
// create a file of that other name.
TEST(DgVoodooUndeploy, RemovesTheThreeFilesAndLeavesTheRest) {
  GameFolder game;
  game.store({"D3D8.dll", "D3D9.dll", "dgVoodoo.conf", "dgVoodoo_ultra.conf"});
  for (const char* name : {"D3D8.dll", "D3D9.dll", "dgVoodoo.conf", "dgVoodoo_ultra.conf", "other.dll"})
    write_file(game.path / name, "x");
  undeploy_dgvoodoo(quelvar::util::path_text(game.path));
  EXPECT_FALSE(fs::exists(game.path / "D3D8.dll"));
  EXPECT_FALSE(fs::exists(game.path / "D3D9.dll"));
  EXPECT_FALSE(fs::exists(game.path / "dgVoodoo.conf"));
  EXPECT_TRUE(fs::exists(game.path / "dgVoodoo_ultra.conf"));
  EXPECT_TRUE(fs::exists(game.path / "other.dll"));
  // The storage folder must still hold its four files, or the wrapper could not be deployed again.
  EXPECT_EQ(std::distance(fs::directory_iterator(game.storage), fs::directory_iterator()), 4);
  // Nothing there: nothing to do, no failure.
  EXPECT_NO_THROW(undeploy_dgvoodoo(quelvar::util::path_text(game.path)));
}

// One name that can't be removed must neither throw nor keep the other two from being removed.
TEST(DgVoodooUndeploy, AFileThatCannotBeDeletedIsSkipped) {
  GameFolder game;
  // A folder with something in it stands in for a file that can't be deleted, since a plain remove
  // refuses a folder that is not empty. It has the first name, so the other two are tried after
  // the failure.
  fs::create_directories(game.path / "D3D8.dll" / "held");
  write_file(game.path / "D3D9.dll", "x");
  write_file(game.path / "dgVoodoo.conf", "x");
  EXPECT_NO_THROW(undeploy_dgvoodoo(quelvar::util::path_text(game.path)));
  EXPECT_TRUE(fs::exists(game.path / "D3D8.dll"));
  EXPECT_FALSE(fs::exists(game.path / "D3D9.dll"));
  EXPECT_FALSE(fs::exists(game.path / "dgVoodoo.conf"));
}
