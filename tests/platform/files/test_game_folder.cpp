/*
 * Checks that file operations named relative to a game folder stay under it. The usual path is to
 * create a temporary file exclusively, write and close it, then place it under its final name;
 * look and open_read then show the result. Links below the folder are refused or replaced but not
 * followed, while the folder itself may be a link. The last tests cover sharing one GameFolder
 * between holders and using it from several threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/files/game_folder.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::platform::CrossesLink;
using quelvar::platform::FileLook;
using quelvar::platform::GameFolder;
using quelvar::testing::read_file;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
using quelvar::util::to_path;

namespace {

// A link to a folder, or false where this account may not make one.
bool folder_link(const std::string& target, const std::string& link) {
  // Creating links can need a privilege, on Windows above all, so failure is an answer for the
  // caller, which skips its test.
  try {
    fs::create_directory_symlink(to_path(target), to_path(link));
    return true;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

std::string read_all(GameFolder& game, const std::string& name) {
  auto reader = game.open_read(name);
  // The marker keeps a refused open apart from an empty file, which gives "".
  if (!reader) return "<none>";
  std::string text;
  char buffer[7];
  // The tiny buffer makes longer files take several reads. The 7 bytes of "content" fill it once,
  // and the next read returns 0 and ends the loop.
  for (std::size_t n; (n = reader->read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

}  // namespace

TEST(GameFolder, FilesAreCreatedPlacedReadAndRemovedUnderTheFolder) {
  TempDir dir;
  GameFolder game(dir.path());
  EXPECT_EQ(game.look("data/sub/a.pak").kind, FileLook::Missing);
  auto tmp = game.create_exclusive("data/sub/a.pak.tmp");  // the folders are made on the way
  tmp.write("content");
  tmp.close();
  // The name stays taken after the first file is closed, so exclusive creation must fail.
  EXPECT_THROW(game.create_exclusive("data/sub/a.pak.tmp"), std::runtime_error);
  // The target is given with backslashes and read back with slashes: both must lead to the same
  // file.
  game.place("data/sub/a.pak.tmp", "data\\sub\\a.pak");
  EXPECT_EQ(read_file(to_path(dir / "data/sub/a.pak")), "content");
  const FileLook look = game.look("data/sub/a.pak");
  EXPECT_EQ(look.kind, FileLook::Regular);
  EXPECT_EQ(look.size, 7u);
  EXPECT_EQ(read_all(game, "data/sub/a.pak"), "content");
  {
    auto reader = game.open_read("data/sub/a.pak");
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->size(), 7u);
    // Opening for reading must not alter the stamp, so it still equals the one taken by path.
    EXPECT_EQ(reader->stamp(), look.stamp);
  }  // closed: on Windows a removed file open elsewhere stays listed
  EXPECT_EQ(game.look("data").kind, FileLook::Other);
  EXPECT_FALSE(game.open_read("data").has_value());

  game.write_atomic("data/sub/a.pak.tmp.resume", "record");
  auto kept = game.open_kept("data/sub/a.pak.tmp.resume");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->size(), 6u);
  kept->close();
  game.remove("data/sub/a.pak.tmp.resume");
  game.remove("data/sub/a.pak");
  // Removing a name whose folder doesn't exist is no error.
  game.remove("nowhere/x");
  EXPECT_FALSE(fs::exists(to_path(dir / "data/sub/a.pak")));
  EXPECT_TRUE(fs::is_empty(to_path(dir / "data/sub")));

  // The names are refused by their form: "a/../x" would end up inside the folder, yet it is
  // rejected like "../x".
  for (const char* bad : {"", "../x", "a/../x", "/abs", "a//b", "./a"})
    EXPECT_THROW(game.look(bad), std::runtime_error) << bad;
}

TEST(GameFolder, AWayThroughAFolderLinkIsRefusedForEveryUse) {
  TempDir dir, outside;
  fs::create_directory(to_path(dir / "data"));
  write_file(to_path(outside / "a.pak"), "outside");
  if (!folder_link(outside.path(), dir / "data/linked")) GTEST_SKIP() << "no links for this account";
  GameFolder game(dir.path());
  const std::string name = "data/linked/a.pak";
  struct Use {
    std::string name;  // the one the message names
    std::function<void()> run;
  };
  // Where two names are involved, as in place, both cross the link and the message names the
  // target. The "deeper" case would also have to make a folder beyond the link.
  const std::vector<Use> uses = {
      {name, [&] { game.look(name); }},
      {name, [&] { game.open_read(name); }},
      {"data/linked/new.tmp", [&] { game.create_exclusive("data/linked/new.tmp"); }},
      {"data/linked/deeper/new.tmp", [&] { game.create_exclusive("data/linked/deeper/new.tmp"); }},
      {name, [&] { game.open_kept(name); }},
      {"data/linked/a.pak.resume", [&] { game.write_atomic("data/linked/a.pak.resume", "x"); }},
      {name, [&] { game.scratch_beside(name); }},
      {"data/linked/b.pak", [&] { game.place(name, "data/linked/b.pak"); }},
  };
  // Only CrossesLink is caught: any other exception leaves the loop and fails the test.
  for (const Use& use : uses) {
    try {
      use.run();
      ADD_FAILURE() << use.name << ": went through";
    } catch (const CrossesLink& e) {
      EXPECT_EQ(std::string(e.what()), "La ruta de " + use.name + " atraviesa un enlace");
    }
  }
  game.remove(name);  // quietly nothing
  EXPECT_EQ(read_file(to_path(outside / "a.pak")), "outside");
  // A single entry means that no temporary, resume or scratch file was made on the far side of the
  // link.
  EXPECT_EQ(std::distance(fs::directory_iterator(to_path(outside.path())), fs::directory_iterator()), 1);
}

TEST(GameFolder, ALinkAtTheNameItselfIsNeverFollowed) {
  TempDir dir, outside;
  write_file(to_path(outside / "victim"), "outside");
  try {
    fs::create_symlink(to_path(outside / "victim"), to_path(dir / "a.pak"));
  } catch (const fs::filesystem_error&) {
    GTEST_SKIP() << "no links for this account";
  }
  GameFolder game(dir.path());
  // The link itself is described, not the regular file it points to.
  EXPECT_EQ(game.look("a.pak").kind, FileLook::Other);
  EXPECT_FALSE(game.open_read("a.pak").has_value());
  EXPECT_FALSE(game.open_kept("a.pak").has_value());
  // A link occupies the name as a file would, so exclusive creation fails instead of writing
  // through it.
  EXPECT_THROW(game.create_exclusive("a.pak"), std::runtime_error);
  auto tmp = game.create_exclusive("a.pak.tmp");
  tmp.write("new");
  tmp.close();
  game.place("a.pak.tmp", "a.pak");  // the link is replaced
  EXPECT_FALSE(fs::is_symlink(to_path(dir / "a.pak")));
  EXPECT_EQ(read_file(to_path(dir / "a.pak")), "new");
  // Replacing the link must leave its former target untouched.
  EXPECT_EQ(read_file(to_path(outside / "victim")), "outside");
}

TEST(GameFolder, TheGameFolderItselfMayBeALink) {
  TempDir dir, moved;
  if (!folder_link(moved.path(), dir / "game")) GTEST_SKIP() << "no links for this account";
  GameFolder game(dir / "game");
  // The link is followed here because it is the root, not a step below it. The data folder doesn't
  // exist yet and is made through the link.
  game.write_atomic("data/a.pak", "moved");
  EXPECT_EQ(read_file(to_path(moved / "data/a.pak")), "moved");
  EXPECT_EQ(game.look("data/a.pak").kind, FileLook::Regular);
  EXPECT_EQ(GameFolder::shared(dir / "game")->look("data/a.pak").size, 5u);
}

// Every pass shares the one game folder the launcher holds from start-up.
TEST(GameFolder, PassesShareTheFolderHeldFromStartUp) {
  TempDir dir;
  const auto launcher = GameFolder::hold(dir.path());
  const auto pass = GameFolder::shared(dir.path());
  // Pointers are compared, not contents: both calls must return the very same object while
  // launcher keeps it alive.
  EXPECT_EQ(pass.get(), launcher.get());
  EXPECT_EQ(GameFolder::hold(dir.path()).get(), launcher.get());
}

// Many folders and many threads at once: every file is found, and the
// folders held stay few.
TEST(GameFolder, ManyFoldersFromManyThreads) {
  TempDir dir;
  constexpr int FOLDERS = 150;  // with their subfolders, more than are held at once
  for (int i = 0; i < FOLDERS; ++i) write_file(to_path(dir / ("f" + std::to_string(i) + "/x/file")), "abc");
  GameFolder game(dir.path());
  // Eight threads add to this count, so it must be atomic.
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < FOLDERS; ++i) {
        // 7 and 150 share no factor, so each thread visits every folder once, from its own
        // starting point: thread 1 begins with f13, f20, f27.
        const std::string name = "f" + std::to_string((i * 7 + t * 13) % FOLDERS) + "/x/file";
        if (game.look(name).size == 3 && read_all(game, name) == "abc") ++found;
      }
    });
  for (auto& thread : threads) thread.join();
  // Each of the 8 threads must find all 150 files, 1,200 in total; one failed look or read lowers
  // the count.
  EXPECT_EQ(found.load(), 8 * FOLDERS);
#ifdef __linux__
  // Counts this process's open descriptors, including the one used for the listing. The threads
  // went through 300 folders, so staying below 200 means that folders were closed again along the
  // way.
  const auto open_now = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  EXPECT_LT(open_now, 200);
#endif
}
