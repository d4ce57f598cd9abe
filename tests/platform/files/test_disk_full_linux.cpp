// Writes on a full disk, on a real small file system: each write path says
// "disco lleno" by its type (DiskFull) and leaves no partial file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>

#include "app/settings.h"
#include "gamecfg/kvspec.h"
#include "gamecfg/usersetting.h"
#include "platform/files/files.h"
#include "platform/files/free_space.h"
#include "render/rendering_mode.h"
#include "support/small_disk.h"

namespace fs = std::filesystem;
using quelvar::platform::DiskFull;
using quelvar::testing::read_file;
using quelvar::testing::SmallDisk;

namespace {

// Names in `folder` other than the expected ones: what a failed write left.
std::vector<std::string> leftovers(const std::string& folder, const std::set<std::string>& expected) {
  // The iterator doesn't descend into subfolders and gives names in no fixed order, so callers
  // compare the result only with an empty list.
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!expected.count(entry.path().filename().string())) out.push_back(entry.path().filename().string());
  return out;
}

}  // namespace

TEST(DiskFullError, TheSystemCodesOfAFullDiskAndNoOthers) {
  EXPECT_TRUE(quelvar::platform::is_disk_full_error(ENOSPC));
  // A used-up quota counts as a full disk too, though the volume itself may have room.
  EXPECT_TRUE(quelvar::platform::is_disk_full_error(EDQUOT));
  for (int other : {0, EACCES, EIO, EROFS, EEXIST}) EXPECT_FALSE(quelvar::platform::is_disk_full_error(other)) << other;
  EXPECT_THROW(quelvar::platform::throw_write_error("x", ENOSPC), DiskFull);
  // DiskFull is caught ahead of the broader handler, so a wrong classification is reported as such
  // and can't pass for a plain error.
  try {
    quelvar::platform::throw_write_error("No se pudo escribir /a", EACCES);
  } catch (const DiskFull&) {
    ADD_FAILURE() << "a refused write is no full disk";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("No se pudo escribir /a: "), std::string::npos);
  }
}

TEST(DiskFullError, EveryWritePathOnAFullDiskThrowsDiskFullAndKeepsTheOldFile) {
  SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  // Both files must be written before the disk is filled: one is the content to be kept, the other
  // the source of the copy case.
  quelvar::testing::write_file(disk / "old.cfg", "old settings");
  quelvar::testing::write_file(disk / "source.bin", std::string(200000, 's'));
  const auto free = quelvar::platform::free_space(disk.path());
  ASSERT_TRUE(free);
  // 1,048,576 bytes less the 200,000 of source.bin leave about 848,000, so the lower bound allows
  // for the file system's own use.
  EXPECT_GT(*free, 700000u);
  EXPECT_LE(*free, 1u << 20);
  disk.fill();
  EXPECT_EQ(quelvar::platform::free_space(disk.path()), 0u);
  // Any other name found after a failed write counts as a partial file.
  const std::set<std::string> before = {"old.cfg", "source.bin", "filler.bin"};

  struct Case {
    const char* what;
    std::function<void()> write;
    std::string message_start;
  };
  const std::string big(300000, 'n');
  // The lambdas hold disk and big by reference, so both must outlive the table. In the messages
  // "/" binds tighter than "+", so the path is joined first and then appended to the text.
  const std::vector<Case> cases = {
      {"write_file_atomic", [&] { quelvar::platform::write_file_atomic(disk / "old.cfg", big); },
       "No se pudo escribir " + disk / "old.cfg"},
      {"copy_file_keep_times", [&] { quelvar::platform::copy_file_keep_times(disk / "source.bin", disk / "old.cfg"); },
       "No se pudo copiar " + disk / "source.bin" + " a " + disk / "old.cfg"},
      {"NewFile::write",
       [&] {
         auto file = quelvar::platform::NewFile::create_beside(disk / "new.bin");
         // Unlinks the new file when the lambda is left, also by the expected exception; otherwise
         // the leftovers check would find it. Being declared after file, it is destroyed first,
         // while the file object still exists, which Linux permits.
         struct Remove {
           std::string path;
           ~Remove() { ::unlink(path.c_str()); }
         } remove{file.path()};
         file.write(big);
       },
       "No se puede escribir " + disk / "new.bin"},
  };
  for (const auto& c : cases) {
    try {
      c.write();
      ADD_FAILURE() << c.what << " wrote on a full disk";
    } catch (const DiskFull& e) {
      // Only the two ends are compared: the operation with its path, and the reason. What stands
      // between them is left open.
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with(c.message_start)) << c.what << ": " << message;
      EXPECT_TRUE(message.ends_with(": disco lleno")) << c.what << ": " << message;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << " threw no DiskFull: " << e.what();
    }
    // Checked after each case, not once at the end, so damage or a stray file is put down to the
    // write path that caused it.
    EXPECT_EQ(read_file(disk / "old.cfg"), "old settings") << c.what;
    EXPECT_EQ(leftovers(disk.path(), before), std::vector<std::string>{}) << c.what;
  }
}

TEST(DiskFullError, SettingsFilesOnAFullDiskSayItAndKeepTheOldFile) {
  SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const std::string game = disk.path();
  // save(false) writes the starting content and save(true) a different one, so a write that got
  // through would show when the file is read back.
  struct Case {
    std::string_view file;
    std::function<void(bool changed)> save;
  };
  const std::vector<Case> cases = {
      {quelvar::USERSETTING_FILE,
       [&](bool changed) {
         quelvar::gamecfg::UserSettings settings;
         if (changed) settings.screenwidth = 1920;
         quelvar::gamecfg::write_usersetting(game, settings);
       }},
      {quelvar::KVSPEC_FILE,
       [&](bool changed) {
         // Works on a copy, so the presets stay intact. Erasing the first section relies on there
         // being at least one.
         quelvar::gamecfg::SectionSet sections = quelvar::gamecfg::KVSPEC_PRESETS;
         if (changed) sections.erase(sections.begin());
         quelvar::gamecfg::write_kvspec(game, sections);
       }},
      {quelvar::LAUNCHER_CONFIG_FILE,
       [&](bool changed) { quelvar::render::store_rendering_mode(game, changed ? "dgvoodoo" : "directx"); }},
  };
  std::set<std::string> names = {"filler.bin"};
  // All three files must exist before the disk is filled, and their names join the set allowed at
  // the end.
  for (const auto& c : cases) {
    c.save(false);
    names.insert(std::string(c.file));
  }
  disk.fill();
  for (const auto& c : cases) {
    const std::string path = disk / c.file;
    // Read back from the disk because the starting content is whatever each writer produces, not a
    // text fixed here.
    const std::string old = read_file(path);
    try {
      c.save(true);
      ADD_FAILURE() << c.file << " written on a full disk";
    } catch (const DiskFull& e) {
      // The whole message is compared here: three different writers must report the same wording,
      // with the full path.
      EXPECT_EQ(std::string(e.what()), "No se pudo escribir " + path + ": disco lleno");
    }
    EXPECT_EQ(read_file(path), old) << c.file;
  }
  EXPECT_EQ(leftovers(game, names), std::vector<std::string>{});
}
