// Publish opens each release file once without following links and reads
// everything from that descriptor: a link swapped in, wherever it is, never
// brings its target into the list, the gzip copies or the wrappers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "gzip_copy.h"
#include "patch/list/update_list.h"
#include "patch/transfer/compression.h"
#include "platform/crypto/digest.h"
#include "release_file.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"
#include "zip_wrap.h"

namespace fs = std::filesystem;
using quelvar::testing::read_file;
using quelvar::testing::run_command;
using quelvar::testing::shell_quote;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
namespace tools = quelvar::tools;

namespace {

std::string why_refused(const TempDir& release, const std::string& name) {
  const tools::Fd root = tools::open_release_root(release.path());
  std::string why;
  const tools::Fd file = tools::open_release_file(root.get(), name, why);
  return file ? "opened" : why;
}

// Text that gzip shrinks: a secret file outside the release, and the
// release's own.
std::string lines_of(const std::string& word) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += word + " line " + std::to_string(i % 13) + "\n";
  return text;
}

}  // namespace

TEST(ReleaseFile, OpensNoLinkAndNothingButARegularFile) {
  TempDir release, outside;
  write_file(release / "data/a.pak", "a");
  write_file(outside / "secret.txt", "secret");
  write_file(outside / "folder/a.pak", "secret in a folder");
  fs::create_symlink(outside / "secret.txt", release / "data/link.pak");
  fs::create_directory_symlink(outside / "folder", release / "linked");
  fs::create_directory_symlink(outside / "folder", release / "data/deeper");
  ASSERT_EQ(::mkfifo((release / "data/fifo.pak").c_str(), 0600), 0);
  fs::create_directory(release / "data/folder.pak");
  write_file(release / "file", "a file where a folder is looked for");
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"data/a.pak", "opened"},
      {"data/link.pak", "a symbolic link, not followed"},
      {"linked/a.pak", "a symbolic link, not followed"},       // a folder on the way
      {"data/deeper/a.pak", "a symbolic link, not followed"},  // further down
      {"data/fifo.pak", "not a regular file"},                 // and no wait for a writer
      {"data/folder.pak", "not a regular file"},
      {"file/a.pak", "not a folder: file"},
  };
  for (const auto& c : cases) EXPECT_EQ(why_refused(release, c.name), c.expected) << c.name;
}

TEST(ReleaseFile, CopiesComeFromTheFileOpenedNotFromWhatItsNameBecame) {
  TempDir release, outside;
  const std::string content = lines_of("own");
  write_file(release / "data/a.cfg", "PK" + content);
  write_file(outside / "secret.txt", lines_of("secret"));
  const tools::Fd root = tools::open_release_root(release.path());
  std::string why;
  const tools::Fd file = tools::open_release_file(root.get(), "data/a.cfg", why);
  ASSERT_TRUE(file) << why;
  // The name now leads outside the release.
  fs::create_symlink(outside / "secret.txt", release / "swap");
  fs::rename(release / "swap", release / "data/a.cfg");

  ASSERT_TRUE(tools::write_gzip_copy(file.get(), "data/a.cfg", release / "a.gz", 0.9));
  std::string plain;
  ASSERT_EQ(quelvar::patch::gunzip(read_file(release / "a.gz"), plain), quelvar::patch::GunzipResult::Ok);
  EXPECT_EQ(plain, "PK" + content);
  tools::write_stored_zip(file.get(), "data/a.cfg", "a.cfg", release / "a.zip");
  EXPECT_NE(read_file(release / "a.zip").find("PK" + content), std::string::npos);
}

// A file swapped for a link and back, over and over, while publish runs:
// each publish either lists the file's own bytes or refuses the link and
// writes nothing; the secret's bytes never reach a list, a gzip copy or a
// wrapper.
TEST(PublishTool, AFileSwappedForALinkWhilePublishingNeverBringsTheLinksTarget) {
  const std::string tool = TOOL_PATH;
  TempDir release, outside;
  const std::string own = lines_of("own");
  for (int i = 0; i < 40; ++i) write_file(release / ("data/f" + std::to_string(i) + ".cfg"), own);
  write_file(release / "data/pk.cfg", "PK" + own);
  write_file(outside / "secret.txt", lines_of("secret"));
  const std::string secret_md5 = quelvar::platform::md5_hex(lines_of("secret"));

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Each step is one rename: the name is always either the file or a link.
    for (unsigned k = 0; !stop.load(); ++k) {
      for (const char* name : {"data/f7.cfg", "data/pk.cfg"}) {
        std::error_code ec;
        fs::remove(outside / "swap.tmp", ec);
        if (k % 2 == 0)
          fs::create_symlink(outside / "secret.txt", outside / "swap.tmp", ec);
        else
          write_file(outside / "swap.tmp", std::string(name).ends_with("pk.cfg") ? "PK" + own : own);
        fs::rename(outside / "swap.tmp", release / name, ec);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  int listed = 0, refused = 0;
  for (int run = 0; run < 8; ++run) {
    std::string output;
    const int status =
        run_command(shell_quote(tool) + " publish " + shell_quote(release.path()) + " --version 1 --jobs 2", output);
    (status == 0 ? listed : refused)++;
    if (status != 0) {
      // A file renamed over after its read cannot be pinned either.
      EXPECT_TRUE(output.find(": a symbolic link, not followed") != std::string::npos ||
                  output.find(": replaced while publish read it") != std::string::npos)
          << output;
    }
    if (fs::exists(release / "UpdateList.dat")) {
      for (const auto& entry : quelvar::patch::parse_update_list(release / "UpdateList.dat"))
        EXPECT_NE(entry.hash, secret_md5) << entry.file;
    }
    for (const auto& entry : fs::recursive_directory_iterator(release.path())) {
      if (!entry.is_regular_file() || entry.path().string().find("/.quelvar-") == std::string::npos) continue;
      const std::string bytes = read_file(entry.path());
      std::string plain;
      if (quelvar::patch::gunzip(bytes, plain) != quelvar::patch::GunzipResult::Ok) plain = bytes;
      EXPECT_EQ(plain.find("secret line"), std::string::npos) << entry.path() << " holds the link's target";
    }
  }
  stop = true;
  swapper.join();
  RecordProperty("listed", listed);
  RecordProperty("refused", refused);
}
