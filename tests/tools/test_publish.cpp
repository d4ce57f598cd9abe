// The publishing tool and the reference server together: what the tool
// writes, the launcher's side reads back, fetches and verifies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/https.h"
#include "patch/delta/chunk_index.h"
#include "patch/delta/chunk_index_fetch.h"
#include "patch/list/update_list.h"
#include "patch/server_files/server_files.h"
#include "patch/transfer/compression.h"
#include "patch/transfer/transfer.h"
#include "patch/verify/verify.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "publish.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"
#include "zip_wrap.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
namespace net = quelvar::net;
using quelvar::patch::UpdateEntry;
using quelvar::platform::base64_encode;
using quelvar::platform::md5_hex;
using quelvar::testing::read_file;
using quelvar::testing::ReferenceServer;
using quelvar::testing::run_command;
using quelvar::testing::shell_quote;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// Runs the built publishing tool on throwaway release folders, then reads its output back with the
// launcher's own parsing, download and verify code, partly over HTTPS from a reference server.
// RELEASE_FILES is the common fixture: make_release writes it to disk and expected_entries derives
// the list it must produce. Plain tests build their own folder and may change it, while the
// PublishedRelease tests share one folder and server, set up once, and so must only read them. One
// test calls the publish code in this process instead, because it has to act between two steps of
// a run.
const std::string TOOL = std::string(QUELVAR_BINARY_DIR) + "/tools/quelvar_patch/quelvar-patch";

// Returns the tool's exit status. The tests expect 0 for a published release, 1 for a refused or
// failed one and 2 for a bad command line. The arguments go to a shell as they stand, so callers
// must quote each path themselves.
int publish(const std::string& args, std::string& output) {
  // Checked first so that a forgotten build target is reported by name. The -1 matches no status
  // the tests expect, so neither the success tests nor the refusal tests can pass by accident
  // without the tool.
  if (!fs::exists(TOOL)) {
    output = TOOL + " is missing: build the quelvar-patch target";
    return -1;
  }
  return run_command(shell_quote(TOOL) + " publish " + args, output);
}

// The standard fixes mt19937's sequence for a given seed, so the same size and seed give the same
// bytes on every run. Different seeds keep files distinct by digest, and the noise gives gzip
// nothing to shrink, which the gzip tests rely on.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 random(seed);
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// A real ZIP archive, as a game may ship one.
std::string zip_archive() {
  // The folder is deleted when this function returns, so the archive's bytes are read into the
  // result before that. It runs while RELEASE_FILES is being initialised, before any test starts.
  TempDir dir;
  write_file(dir / "inner.txt", "inside the game's own archive");
  quelvar::tools::write_stored_zip(dir / "inner.txt", "inner.txt", dir / "pack.zip");
  return read_file(dir / "pack.zip");
}

// Game text that gzip shrinks well.
std::string settings_text() {
  // Tests call this again to compare against what was published, so it must return the same text
  // each time. Keys repeat every 97 lines while values keep growing: i = 100 gives "option_3 =
  // 700".
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "option_" + std::to_string(i % 97) + " = " + std::to_string(i * 7) + "\r\n";
  return text;
}

// name (relative, "/") -> content
const std::vector<std::pair<std::string, std::string>> RELEASE_FILES = {
    {"Brenmark.exe", random_bytes(300'000, 1)},
    {"data/a.pak", "small"},
    {"data/big.pak", random_bytes(2'300'000, 2)},
    {"data/empty.pak", ""},
    {"data/pack.zip", zip_archive()},
    {"data/pk.txt", "PK, but no archive"},
    {"data/settings.cfg", settings_text()},
    {"música/canción.ogg", random_bytes(1000, 3)},
    {"~aa?.bin", "Base64 of this name has +, / and ="},
};

// Writes every fixture file plus two launcher files that must stay out of the list. A test that
// compares with expected_entries can therefore also tell if one of those two slips in.
void make_release(const TempDir& release) {
  for (const auto& [name, content] : RELEASE_FILES) write_file(release / name, content);
  write_file(release / "Quelvar.exe", "launcher");       // self-update's, not listed
  write_file(release / "sub/quelvar-linux.dat", "4.1");  // likewise
}

std::vector<UpdateEntry> expected_entries() {
  std::vector<UpdateEntry> entries;
  for (const auto& [name, content] : RELEASE_FILES) {
    std::string listed = "Test_mainfold\\" + name;
    // Replacing single bytes is fine for the accented names too: in UTF-8 the byte for "/" never
    // occurs inside a multi-byte character.
    for (char& c : listed)
      if (c == '/') c = '\\';
    entries.push_back({listed, md5_hex(content), static_cast<std::int64_t>(content.size())});
  }
  return entries;  // RELEASE_FILES is in byte order, as the tool sorts
}

// Takes a listed name with either separator and sends it with "/". The Base64 is left unescaped,
// so "+", "/" and "=" can appear in the query as they are.
std::string dl_target(const std::string& listed_name) {
  std::string sent = listed_name;
  for (char& c : sent)
    if (c == '\\') c = '/';
  return "/patch/mainupdate/dl.php?f=" + base64_encode(sent);
}

TEST(PublishTool, ListReadsBackAndVerifiesClean) {
  TempDir release;
  make_release(release);
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1.07", output), 0) << output;

  const auto entries = patch::parse_update_list(release / "UpdateList.dat");
  // Compares whole entries in sequence, so a wrong order fails as much as a wrong name, digest or
  // size.
  EXPECT_EQ(entries, expected_entries());
  EXPECT_DOUBLE_EQ(patch::parse_version(release / "version.dat"), 1.07);
  // Verifies the release folder against its own list. An empty download set means each listed path
  // resolves to a file whose content agrees with its row, including the zero-byte file and the
  // non-ASCII name.
  const auto pass = patch::verify_entries(entries, release.path(), nullptr);
  EXPECT_TRUE(pass.to_download.empty());
  EXPECT_EQ(pass.verified, static_cast<std::int64_t>(entries.size()));
}

TEST(PublishTool, PublishingAgainInPlaceDoesNotListItsOwnFiles) {
  TempDir release;
  make_release(release);
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1.07", output), 0) << output;
  // The second run finds the first run's UpdateList.dat, version.dat and working folders among the
  // release files. It also passes the version in the "--version=" form, so both spellings are
  // exercised.
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version=1.08", output), 0) << output;

  EXPECT_EQ(patch::parse_update_list(release / "UpdateList.dat"), expected_entries());
  EXPECT_EQ(read_file(release / "version.dat"), "1.08\r\n");
}

TEST(PublishTool, OutFolderTakesBothFiles) {
  TempDir release, out;
  make_release(release);
  std::string output;
  // The "meta" folder does not exist yet, so publish has to create it. The version here is a whole
  // number with no decimal point.
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 2 --out " + shell_quote(out / "meta"), output), 0)
      << output;
  EXPECT_EQ(patch::parse_update_list(out / "meta/UpdateList.dat"), expected_entries());
  EXPECT_FALSE(fs::exists(release / "UpdateList.dat"));
}

TEST(PublishTool, RefusesNamesTheListCannotCarryAndWritesNothing) {
  // Each of these can exist on the Linux file system. The backslash is an ordinary character there
  // but a separator in the list, C2 A0 is a no-break space in UTF-8, FF can never occur in valid
  // UTF-8, and the last two use the ".quelvar-" prefix of publish's own folders.
  const std::vector<std::string> bad = {
      "data/a b.pak", "tab\tname", "nbsp\xC2\xA0name",         "back\\slash",
      "bad\xFFutf8",  "C:drive",   "data/.quelvar-gzip/x.pak", ".quelvar-extra/y.pak"};
  TempDir release;
  make_release(release);
  for (const auto& name : bad) write_file(release / name, "x");
  std::string output;

  EXPECT_EQ(publish(shell_quote(release.path()) + " --version 1.07", output), 1);

  // One run must name every bad file, not stop at the first, so that all of them can be renamed in
  // one go.
  for (const auto& name : bad) EXPECT_NE(output.find(name), std::string::npos) << name << "\n" << output;
  EXPECT_FALSE(fs::exists(release / "UpdateList.dat"));
  EXPECT_FALSE(fs::exists(release / "version.dat"));
}

// The list is for Windows players: names Windows reads as another file, a
// stream or a device are refused here too, each with its reason.
TEST(PublishTool, RefusesWindowsNameFormsWithTheirReason) {
  struct Case {
    std::string name, reason;
  };
  const std::vector<Case> bad = {
      {"data/a.pak::$DATA", "a colon"},
      {"data/b.pak.", "ending in a dot or a blank"},
      {"maps./c.pak", "ending in a dot or a blank"},
      {"CON", "device name"},
      {"data/nul.txt", "device name"},
      {"Lpt3.dat", "device name"},
      {"QUELVA~1.EXE", "short name form"},
      {"PROGRA~1/d.pak", "short name form"},
  };
  TempDir release;
  make_release(release);
  for (const auto& c : bad) write_file(release / c.name, "x");
  std::string output;

  EXPECT_EQ(publish(shell_quote(release.path()) + " --version 1.07", output), 1);

  for (const auto& c : bad) {
    // Finds the report line of this very name. ASSERT is needed below, because substr with npos as
    // its start would throw instead of failing the test.
    const std::size_t line = output.find("  " + c.name + "  (the launcher drops it as unsafe: ");
    ASSERT_NE(line, std::string::npos) << c.name << "\n" << output;
    // The search for the reason stops at the end of that line; otherwise a reason printed for
    // another file, such as "device name" for CON, could satisfy the check for data/nul.txt.
    EXPECT_NE(output.substr(line, output.find('\n', line) - line).find(c.reason), std::string::npos) << c.name << "\n"
                                                                                                     << output;
  }
  EXPECT_FALSE(fs::exists(release / "UpdateList.dat"));
}

// The game folder on Windows ignores case, and the launcher downloads NAME
// into NAME.tmp: rows that meet there would overwrite each other.
TEST(PublishTool, RefusesFilesThatWouldClashInTheGameFolder) {
  struct Case {
    std::string added;         // beside RELEASE_FILES
    std::string clashes_with;  // empty: no clash, published
  };
  // Three kinds of clash: names equal once case is ignored, with accented letters included; a file
  // equal to another's name plus ".tmp"; and a folder standing where a file or its ".tmp" must go.
  // The last four only look similar. For example, data/a.tmp is not the ".tmp" name of any file in
  // the release, so it is published.
  const Case cases[] = {
      {"Data/A.pak", "data/a.pak"},
      {"data/A.PAK", "data/a.pak"},
      {"música/CANCIÓN.ogg", "música/canción.ogg"},
      {"data/a.pak.tmp", "data/a.pak"},
      {"DATA/a.pak.TMP", "data/a.pak"},
      {"brenmark.exe/readme.txt", "Brenmark.exe"},  // a file and a folder
      {"data/big.pak.tmp/x.bin", "data/big.pak"},   // its download goes where a folder is
      {"data/a.tmp", ""},
      {"data/a.pak.tmp.old", ""},
      {"data/a.pa", ""},
      {"música/canción.ogg2", ""},
  };
  // Each case gets a fresh release holding one added file, since a single clash refuses the whole
  // publish and would hide whether the other names were judged rightly.
  for (const Case& c : cases) {
    TempDir release;
    make_release(release);
    write_file(release / c.added, "x");
    std::string output;
    const int status = publish(shell_quote(release.path()) + " --version 1.07", output);
    if (c.clashes_with.empty()) {
      EXPECT_EQ(status, 0) << c.added << "\n" << output;
      continue;
    }
    EXPECT_EQ(status, 1) << c.added << "\n" << output;
    EXPECT_NE(output.find(c.added), std::string::npos) << c.added << "\n" << output;
    // Both sides of the clash have to be named, since the added file alone would not tell the
    // operator what it collides with.
    EXPECT_NE(output.find(c.clashes_with), std::string::npos) << c.added << "\n" << output;
    EXPECT_FALSE(fs::exists(release / "UpdateList.dat")) << c.added;
    EXPECT_FALSE(fs::exists(release / "version.dat")) << c.added;
  }
}

// Skipping is not refusing: the run succeeds and the list is exactly the fixture's, but each link
// is still reported. The linked folder is reported once as a link, and its inner.pak must not be
// listed.
TEST(PublishTool, SkipsSymbolicLinksWithoutFollowingThem) {
  TempDir release, outside;
  make_release(release);
  write_file(outside / "secret.txt", "outside the release");
  write_file(outside / "folder/inner.pak", "outside too");
  fs::create_symlink(outside / "secret.txt", release / "data/linked.pak");
  fs::create_directory_symlink(outside / "folder", release / "linked");
  // A relative target is resolved from the link's own folder, so this leads to data/a.pak, which
  // is itself listed. The link must still be skipped.
  fs::create_symlink("a.pak", release / "data/same.pak");  // even to a file inside
  std::string output;

  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1.07", output), 0) << output;

  EXPECT_EQ(patch::parse_update_list(release / "UpdateList.dat"), expected_entries());
  for (const char* link : {"data/linked.pak", "linked", "data/same.pak"})
    EXPECT_NE(output.find(std::string(link) + " (a symbolic link"), std::string::npos) << link << "\n" << output;
}

TEST(PublishTool, RefusesAVersionThatIsNoNumber) {
  TempDir release;
  std::string output;
  // The value goes to the shell unquoted here, so '' arrives as an empty argument. "1.0.1" begins
  // like a number, which means the whole text has to be parsed and not just its start.
  for (const char* version : {"abc", "1.0.1", "''"}) {
    EXPECT_EQ(publish(shell_quote(release.path()) + " --version " + version, output), 2) << version;
  }
  EXPECT_EQ(publish(shell_quote(release.path()), output), 2);  // no --version
  EXPECT_FALSE(fs::exists(release / "version.dat"));
}

// One published release and one running server for all tests of this suite, built once. The links
// are planted after publishing, so they are present for every test. Each planted text contains the
// word "secret", so a test can tell a leak by searching the response for it.
class PublishedRelease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    release_ = new TempDir;
    make_release(*release_);
    write_file(release_->path() + "-secret.txt", "secret");  // next to the release folder
    std::string output;
    ASSERT_EQ(publish(shell_quote(release_->path()) + " --version 1.07", output), 0) << output;
    // Links that an operator's copy might bring along, after publishing
    // (which would skip them): the server must not follow them either.
    write_file(release_->path() + "-outside/inner.pak", "secret inside a folder outside");
    // These two lead out of the release to a file and to a folder. Both targets exist and are
    // readable, so a request that fails does so because the link is not followed, not because
    // nothing is there.
    fs::create_symlink(release_->path() + "-secret.txt", *release_ / "data/secret-link.pak");
    fs::create_directory_symlink(release_->path() + "-outside", *release_ / "outside-link");
    // Planted where a wrapper and a gzip copy of data/a.pak would be.
    fs::create_symlink(release_->path() + "-secret.txt", *release_ / ".quelvar-wrapped/data/a.pak");
    // Both parent folders exist because other files in data/ were wrapped or compressed.
    // data/a.pak itself is neither, so its place is free; create_symlink would throw if the place
    // were taken or the parent missing.
    fs::create_symlink(release_->path() + "-secret.txt", *release_ / ".quelvar-gzip/files/data/a.pak");
    server_ = new ReferenceServer(release_->path());
  }
  static void TearDownTestSuite() {
    // The server goes first, since it serves from the folder. The two siblings lie outside the
    // temporary folder and must be removed by hand, and release_ goes last because their paths are
    // derived from it.
    delete server_;
    fs::remove(release_->path() + "-secret.txt");
    fs::remove_all(release_->path() + "-outside");
    delete release_;
  }
  static TempDir* release_;
  static ReferenceServer* server_;
};
TempDir* PublishedRelease::release_ = nullptr;
// Stays null if publishing fails during set-up, in which case the delete in the teardown does
// nothing.
ReferenceServer* PublishedRelease::server_ = nullptr;

// Plays a full first install in the launcher's order: version to a temporary name, list, verify,
// download, verify again, and only then the version file under its final name.
TEST_F(PublishedRelease, IsFetchedListedAndVerifiedByTheLauncher) {
  TempDir game;
  const auto& server = server_->server();
  patch::download_file(server, server_->url("version.dat"), game / "tempversion.dat", patch::VERSION_FILE_LIMITS);
  EXPECT_DOUBLE_EQ(patch::parse_version(game / "tempversion.dat"), 1.07);
  const auto entries = patch::load_update_entries(server, game.path());
  ASSERT_EQ(entries, expected_entries());

  auto pass = patch::verify_entries(entries, game.path(), nullptr);
  // Nothing is installed yet, so every row must be due for download, the zero-byte file included.
  // Without this check the loop below could pass by doing nothing.
  ASSERT_EQ(pass.to_download.size(), entries.size());  // an empty game folder

  for (const auto& entry : pass.to_download) {
    EXPECT_TRUE(patch::download_single(server, entry, game.path(), nullptr).success) << entry.file;
  }
  patch::_reset_conn();
  // Hashes what was really written to disk. This also covers the files that travel inside a ZIP:
  // they only match their rows if the download unwrapped them to the original bytes.
  pass = patch::verify_entries(entries, game.path(), nullptr);
  EXPECT_TRUE(pass.to_download.empty());
  EXPECT_EQ(pass.verified, static_cast<std::int64_t>(entries.size()));

  // Comes last so that version.dat carries the new number only once the files verify. The exact
  // bytes, with the line ending, must survive the move from tempversion.dat.
  patch::promote_version(game.path());
  EXPECT_EQ(read_file(game / "version.dat"), "1.07\r\n");
}

TEST_F(PublishedRelease, FilesThatBeginWithPKGoOutInsideAZip) {
  net::Connection connection(server_->server(), 20);
  for (const char* name : {"data/pack.zip", "data/pk.txt"}) {
    const auto response = connection.get(dl_target(std::string("Test_mainfold/") + name), {});
    ASSERT_EQ(response.status, 200) << name;
    std::string member, error;
    // For pack.zip this yields pack.zip itself and not inner.txt: the outer ZIP is the server's
    // wrapper, and the game's own archive inside must stay closed.
    ASSERT_EQ(quelvar::patch::unzip_first_member(response.body, member, error), quelvar::patch::ZipResult::Extracted)
        << name << ": " << error;
    // Compared inside EXPECT_TRUE so that a mismatch does not print raw binary content into the
    // test log.
    EXPECT_TRUE(member == read_file(*release_ / name)) << name;
  }
  // Other files go out as they are.
  EXPECT_EQ(connection.get(dl_target("Test_mainfold/data/a.pak"), {}).body, "small");
}

TEST(PublishTool, DropsTheWrapperOfAFileThatNoLongerBeginsWithPK) {
  TempDir release;
  make_release(release);
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1", output), 0) << output;
  // Confirms that the wrapper existed after the first run; without this, its absence later would
  // prove nothing.
  ASSERT_TRUE(fs::exists(release / ".quelvar-wrapped/data/pk.txt"));
  write_file(release / "data/pk.txt", "no longer");

  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 2", output), 0) << output;
  EXPECT_FALSE(fs::exists(release / ".quelvar-wrapped/data/pk.txt"));
  // A file that still begins with "PK" keeps its wrapper, so the second run cannot pass by simply
  // dropping all of them.
  EXPECT_TRUE(fs::exists(release / ".quelvar-wrapped/data/pack.zip"));
}

TEST_F(PublishedRelease, DownloadTakesTheBase64RawOrPercentEncoded) {
  net::Connection connection(server_->server(), 20);
  const std::string raw = base64_encode("Test_mainfold/~aa?.bin");
  // Guards the fixture itself: if the name were changed to one whose Base64 lacks these
  // characters, the raw and escaped forms would no longer differ.
  ASSERT_EQ(raw, "VGVzdF9tYWluZm9sZC9+YWE/LmJpbg==");  // "+", "/" and "=" as sent
  std::string escaped;
  for (char c : raw) escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);

  // The third form leaves out the "Test_mainfold/" prefix, and the server must find the same file
  // without it.
  for (const std::string& f : {raw, escaped, base64_encode("~aa?.bin")}) {
    const auto response = connection.get("/patch/mainupdate/dl.php?f=" + f, {});
    EXPECT_EQ(response.status, 200) << f;
    EXPECT_EQ(response.body, "Base64 of this name has +, / and =") << f;
  }
}

TEST_F(PublishedRelease, DownloadRefusesNamesOutsideTheReleaseAndBadQueries) {
  // The file beside the release folder, as seen from the folder above. For a release at /tmp/x
  // this is x-secret.txt, so "../x-secret.txt" really leads to it and a 404 means refusal rather
  // than absence.
  const std::string outside = fs::path(release_->path()).filename().string() + "-secret.txt";
  struct Case {
    std::string query;  // after "dl.php"
    long status;
  };
  // The statuses keep three situations apart: 400 when the query gives no usable name, 403 for a
  // drive letter, and 404 for a name that is no file of the release. "data/../../" first steps
  // down and then climbs one level above the root, so checking only the start of a name would not
  // catch it.
  const Case cases[] = {
      // A ".." or empty part is no release file's name.
      {"?f=" + base64_encode("Test_mainfold/../" + outside), 404},
      {"?f=" + base64_encode("../" + outside), 404},
      {"?f=" + base64_encode("Test_mainfold\\..\\" + outside), 404},
      {"?f=" + base64_encode("Test_mainfold/data/../../" + outside), 404},
      {"?f=" + base64_encode("/etc/passwd"), 404},
      {"?f=" + base64_encode("C:/x"), 403},
      {"?f=" + base64_encode(""), 400},
      {"?f=" + base64_encode("bad\xFF"), 400},
      {"?f=not*base64", 400},
      {"?f=YQ", 400},  // unpadded
      {"?g=" + base64_encode("Test_mainfold/data/a.pak"), 400},
      {"", 400},
      {"?f=" + base64_encode("Test_mainfold/data/missing.pak"), 404},
      {"?f=" + base64_encode("Test_mainfold/data"), 404},  // a folder
  };
  net::Connection connection(server_->server(), 20);
  for (const Case& c : cases) {
    const auto response = connection.get("/patch/mainupdate/dl.php" + c.query, {});
    EXPECT_EQ(response.status, c.status) << c.query;
    // The status alone is not enough: an error page must not carry the file's content either.
    EXPECT_EQ(response.body.find("secret"), std::string::npos) << c.query;
  }
}

TEST_F(PublishedRelease, LinksInTheReleaseAreNotFollowed) {
  net::Connection connection(server_->server(), 20);
  for (const std::string name : {"data/secret-link.pak", "outside-link/inner.pak"}) {
    // Asked both ways because a client that accepts gzip sends the server looking for a stored
    // copy first, and that lookup must not follow links any more than the plain one.
    for (const char* accept : {"Accept-Encoding: identity", "Accept-Encoding: gzip"}) {
      const auto by_dl = connection.get(dl_target("Test_mainfold/" + name), {accept});
      EXPECT_EQ(by_dl.status, 404) << name << " / " << accept;
      EXPECT_EQ(by_dl.body.find("secret"), std::string::npos) << name << " / " << accept;
    }
    // The same file requested by its path instead of through dl.php. Any status but 200 will do
    // here.
    const auto by_name = connection.get("/patch/mainupdate/" + name, {});
    EXPECT_NE(by_name.status, 200) << name;
    EXPECT_EQ(by_name.body.find("secret"), std::string::npos) << name;
  }
  // The release itself is reached through a link (as a deployment's
  // "current" is), and that one is followed.
  // Links where a wrapper or a gzip copy would be are passed over: the
  // file itself goes out.
  for (const char* accept : {"Accept-Encoding: identity", "Accept-Encoding: gzip"}) {
    const auto response = connection.get(dl_target("Test_mainfold/data/a.pak"), {accept});
    EXPECT_EQ(response.body, "small") << accept;
    // An empty coding even for the gzip client shows that the planted link was not taken for a
    // compressed copy.
    EXPECT_EQ(response.content_encoding, "") << accept;
  }
  // Shows that requests by path do work for an ordinary file, so the failures for the links above
  // are real refusals.
  EXPECT_EQ(connection.get("/patch/mainupdate/data/a.pak", {}).body, "small");
}

TEST_F(PublishedRelease, GzipCopiesGoOutOnlyToClientsThatAcceptGzip) {
  struct Case {
    const char* name;
    const char* accept;  // nullptr: no Accept-Encoding
    bool coded;
  };
  // The header is matched by HTTP's rules: coding names ignore case, "*" stands for codings not
  // named, and q=0 means not acceptable. So "gzip;q=0, *" gets the plain file, because the
  // explicit refusal of gzip outweighs the wildcard.
  const Case cases[] = {
      {"data/settings.cfg", "gzip, deflate", true},  // as the launcher asks
      {"data/settings.cfg", "br, *", true},         {"data/settings.cfg", "GZIP;q=0.5", true},
      {"data/settings.cfg", nullptr, false},        {"data/settings.cfg", "identity", false},
      {"data/settings.cfg", "gzip;q=0, *", false},  {"data/settings.cfg", "*;q=0", false},
      {"data/big.pak", "gzip, deflate", false},  // random bytes: no copy
      {"data/a.pak", "gzip, deflate", false},    // too small to gain
  };
  net::Connection connection(server_->server(), 20);
  for (const Case& c : cases) {
    std::vector<std::string> headers;
    // With nullptr no header is sent at all, which is a different case from sending "identity";
    // both must get the plain file.
    if (c.accept) headers.push_back(std::string("Accept-Encoding: ") + c.accept);
    const auto response = connection.get(dl_target(std::string("Test_mainfold/") + c.name), headers);
    const std::string label = std::string(c.name) + " / " + (c.accept ? c.accept : "(none)");
    ASSERT_EQ(response.status, 200) << label;
    EXPECT_EQ(response.content_encoding, c.coded ? "gzip" : "") << label;
    std::string body = response.body;
    if (c.coded) {
      // A copy must save more than a tenth: for a file of 1000 bytes the body has to be below 900.
      EXPECT_LT(body.size(), read_file(*release_ / c.name).size() * 9 / 10) << label;
      ASSERT_EQ(quelvar::patch::gunzip(response.body, body), quelvar::patch::GunzipResult::Ok) << label;
    }
    // After decoding, the coded and plain cases meet the same check: the client ends up with
    // exactly the release file's bytes.
    EXPECT_TRUE(body == read_file(*release_ / c.name)) << label;
  }
  // A file that goes out wrapped never goes out gzip-coded.
  const auto wrapped = connection.get(dl_target("Test_mainfold/data/pk.txt"), {"Accept-Encoding: gzip"});
  EXPECT_EQ(wrapped.content_encoding, "");
  EXPECT_EQ(wrapped.body.substr(0, 2), "PK");
}

TEST(PublishTool, GzipCopiesFollowTheFilesAcrossPublishes) {
  TempDir release;
  make_release(release);
  write_file(release / "data/notes.txt", settings_text() + "notes");
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1", output), 0) << output;
  const fs::path copies = release / ".quelvar-gzip/files";
  // Returns the copy's unpacked text, so tests compare content and do not depend on the exact
  // compressed bytes. The marker text makes a broken copy fail the comparison instead of looking
  // like an empty file.
  auto copy_of = [&](const std::string& name) {
    std::string plain;
    if (quelvar::patch::gunzip(read_file(copies / name), plain) != quelvar::patch::GunzipResult::Ok)
      return std::string("(not gzip)");
    return plain;
  };
  EXPECT_EQ(copy_of("data/settings.cfg"), settings_text());
  for (const char* none : {"data/big.pak", "data/a.pak", "data/empty.pak", "data/pack.zip", "data/pk.txt"})
    EXPECT_FALSE(fs::exists(copies / none)) << none;
  // Identifies the file on disk rather than its content. A copy compressed again would unpack to
  // the same text, and only the inode number shows whether it was taken over.
  auto inode = [](const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto first_copy = inode(copies / "data/settings.cfg");

  // Unchanged: the copy is taken over, not made again (linked while both
  // trees stand). Changed: a new copy. Gone or no longer worth it: no copy.
  write_file(release / "data/a.pak", settings_text() + "now compressible");
  // Was compressible in the first run and is noise now, so its old copy must vanish and not be
  // served for the new content.
  write_file(release / "data/notes.txt", random_bytes(100'000, 9));
  fs::remove(release / "música/canción.ogg");
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 2", output), 0) << output;
  EXPECT_EQ(copy_of("data/settings.cfg"), settings_text());
  EXPECT_EQ(inode(copies / "data/settings.cfg"), first_copy);
  EXPECT_EQ(copy_of("data/a.pak"), settings_text() + "now compressible");
  EXPECT_FALSE(fs::exists(copies / "data/notes.txt"));
  EXPECT_FALSE(fs::exists(release / ".quelvar-gzip.new"));
  EXPECT_FALSE(fs::exists(release / ".quelvar-gzip.old"));
  // The copies are no files of the release.
  for (const auto& entry : patch::parse_update_list(release / "UpdateList.dat"))
    EXPECT_EQ(entry.file.find("quelvar-gzip"), std::string::npos) << entry.file;

  // A damaged index only costs the copies being made again.
  write_file(release / ".quelvar-gzip/index", "garbage\n\xff\n");
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 3", output), 0) << output;
  EXPECT_EQ(copy_of("data/settings.cfg"), settings_text());

  // A copy the index vouches for is checked before it is kept: one planted
  // for the current digest (other bytes, or no gzip at all) is made again.
  for (const std::string& planted : {std::string("not gzip"), std::string()}) {
    fs::remove(copies / "data/settings.cfg");
    // The empty string marks the second case, a well-formed gzip file of the wrong text. Testing
    // that it unpacks would not reveal it; the unpacked content has to be compared with the
    // release file.
    if (planted.empty()) {
      // Built next to the release folder and not in it, so the next publish does not see it as a
      // release file.
      write_file(release.path() + "-planted", settings_text() + "planted");
      ASSERT_EQ(run_command("gzip -c " + shell_quote(release.path() + "-planted") + " > " +
                                shell_quote((copies / "data/settings.cfg").string()),
                            output),
                0)
          << output;
      fs::remove(release.path() + "-planted");
    } else {
      write_file(copies / "data/settings.cfg", planted);
    }
    ASSERT_EQ(publish(shell_quote(release.path()) + " --version 4", output), 0) << output;
    EXPECT_EQ(copy_of("data/settings.cfg"), settings_text()) << planted;
  }
}

// Every file in `folder`, by relative name, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).generic_string();
    // Folders are recorded too, so creating or removing even an empty one shows up when two
    // snapshots are compared. Directory links are not descended into, which is the iterator's
    // default.
    files[name] = entry.is_regular_file() ? read_file(entry.path()) : std::string("(folder)");
  }
  return files;
}

// Publish's own folders reached through a link, or not folders at all:
// planted before the run, or mid-run between its steps. Publish fails
// naming the place, and the folder the link leads to stays as it was.
TEST(PublishTool, WritesNothingThroughALinkToItsOwnFolders) {
  const std::string settings_md5 = md5_hex(settings_text());
  struct Case {
    std::string where;  // under the release folder
    const char* when;   // "before" the run, or the step it is planted after
    std::string after;  // the file of a "hashed" step
    bool link = true;   // else a file where the folder is
  };
  // "before" plants prior to the run, "folders" once publish has reported that step, and "hashed"
  // after the named file. The later ones matter because a check made only at the start would
  // already have passed by then.
  const Case cases[] = {
      {".quelvar-chunks", "before", ""},
      {".quelvar-wrapped", "before", ""},
      {".quelvar-wrapped.new", "before", ""},
      {".quelvar-gzip", "before", ""},
      {".quelvar-gzip.new", "before", ""},
      {".quelvar-by-md5", "before", ""},
      {".quelvar-by-md5.new", "before", ""},
      {".quelvar-gzip", "before", "", false},
      {".quelvar-chunks", "before", "", false},
      {".quelvar-chunks", "folders", ""},
      {".quelvar-wrapped.new", "folders", ""},
      {".quelvar-gzip.new", "folders", ""},
      {".quelvar-by-md5.new", "folders", ""},
      {".quelvar-gzip.new/files/data", "hashed", "data/settings.cfg"},
      {".quelvar-wrapped.new/data", "hashed", "data/pk.txt"},
      {".quelvar-by-md5.new/" + settings_md5, "hashed", "data/settings.cfg"},
      {".quelvar-chunks", "hashed", "data/big.pak"},
  };
  for (const Case& c : cases) {
    const std::string label = c.where + " (" + c.when + (c.after.empty() ? "" : " " + c.after) + ")";
    TempDir release, outside;
    make_release(release);
    std::string output;
    // One job keeps the steps in a single sequence, so the hook plants at a predictable moment. At
    // this threshold only data/big.pak, with 2,300,000 bytes, gets a chunk index.
    const std::string args = " --version 1 --jobs 1 --chunk-min-file 1000000";
    // A complete first publish gives the second run something to take over and clear, and leaves
    // version 1 in place as the state that a failed run must preserve.
    ASSERT_EQ(publish(shell_quote(release.path()) + args, output), 0) << output;
    // What publish would write or clear there, already in the outside folder.
    for (const char* name : {"keep.txt", "index", "settings.cfg", "pk.txt", "data/settings.cfg", "data/pk.txt"})
      write_file(outside / name, std::string("outside: ") + name);
    write_file(outside / settings_md5, "outside index");
    // Taken after the outside folder is filled. The files there bear names publish itself uses, so
    // a write or a delete through the link would hit one of them and change the snapshot.
    const auto before = snapshot(outside.path());
    write_file(release / "data/settings.cfg", settings_text());  // unchanged, so its copy is kept
    write_file(release / "data/notes.txt", settings_text() + "a new file");

    auto plant = [&] {
      const fs::path at = release / c.where;
      // Clears the real folder first, as a link cannot be created where something stands. If an
      // earlier link is there, remove_all deletes the link and leaves its target alone.
      fs::remove_all(at);
      if (c.link)
        fs::create_directory_symlink(outside.path(), at);
      else
        write_file(at, "a file where a folder should be");
    };
    if (std::string_view(c.when) == "before") plant();
    // The hook is a function in this process, so the second run has to call run_publish directly;
    // the separate binary could not be interrupted this way.
    quelvar::tools::set_publish_step_hook([&](std::string_view step, const std::string& name) {
      if (step == c.when && name == c.after) plant();
    });
    // Passed straight to the function, with no shell between and no "publish" word in front, so
    // the path is not quoted here.
    const std::vector<std::string> run = {release.path(),     "--version", "2", "--jobs", "1",
                                          "--chunk-min-file", "1000000"};
    ::testing::internal::CaptureStderr();
    const int status = quelvar::tools::run_publish(run);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The hook refers to locals of this loop pass, so it must be cleared before they go out of
    // scope.
    quelvar::tools::set_publish_step_hook(nullptr);

    EXPECT_EQ(status, 1) << label << "\n" << errors;
    // Only the top folder's name is required: for ".quelvar-gzip.new/files/data" the message must
    // contain ".quelvar-gzip.new". Without a "/" the whole of `where` is searched for.
    EXPECT_NE(errors.find(c.where.substr(0, c.where.find('/'))), std::string::npos) << label << "\n" << errors;
    EXPECT_EQ(snapshot(outside.path()), before) << label;
    // version.dat still says 1, so a failed run does not announce the new version to launchers.
    EXPECT_EQ(read_file(release / "version.dat"), "1\r\n") << label;
  }
}

// The published index of `file`, read back, or nullopt.
std::optional<patch::ChunkIndex> index_of(const TempDir& release, const std::string& file) {
  // Indexes are named by the MD5 of the content, so this looks for the one that belongs to the
  // file as it is now. After a file changes, its old index is not found here. The result is
  // nullopt both when there is no index and when it does not parse.
  const auto text = quelvar::platform::read_file(release / (".quelvar-chunks/" + md5_hex(read_file(release / file))));
  return text ? patch::parse_chunk_index(*text) : std::nullopt;
}

TEST(PublishTool, ChunkIndexesFollowTheBigFilesAcrossPublishes) {
  TempDir release;
  make_release(release);
  write_file(release / "data/huge.pak", random_bytes(1'500'000, 10));
  // Begins with "PK", so this file is sent inside a wrapper and still needs an index of its own.
  write_file(release / "data/archive.zip", "PK" + random_bytes(1'200'000, 11));
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1 --chunk-min-file 1000000", output), 0) << output;

  // Files of at least the threshold only, each index true to its file.
  const fs::path indexes = release / ".quelvar-chunks";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(indexes)) names.insert(entry.path().filename().string());
  const std::vector<std::string> big = {"data/big.pak", "data/huge.pak", "data/archive.zip"};
  std::set<std::string> expected;
  for (const auto& file : big) expected.insert(md5_hex(read_file(release / file)));
  // Comparing the whole set shows both directions at once: the three large files have an index,
  // and Brenmark.exe, at 300,000 bytes, has none.
  EXPECT_EQ(names, expected);
  for (const auto& file : big) {
    const std::string content = read_file(release / file);
    const auto index = index_of(release, file);
    ASSERT_TRUE(index) << file;
    EXPECT_EQ(index->header.size, content.size()) << file;
    EXPECT_EQ(index->header.md5, md5_hex(content)) << file;
    std::vector<patch::ChunkRecord> records;
    // Cuts the content into chunks again here and collects the records for comparison. finish()
    // has to come after the last feed, as the final chunk ends with the file.
    patch::ChunkDigester digester([&](std::uint64_t, const patch::ChunkRecord& r) { records.push_back(r); });
    digester.feed(content.data(), content.size());
    digester.finish();
    EXPECT_EQ(index->records, records) << file;
  }
  EXPECT_NE(output.find("chunk indexes: 3 files (3 written, 0 kept)"), std::string::npos) << output;

  // Unchanged files keep their index untouched; a changed file's old index
  // and a removed file's go.
  auto stamp = [](const fs::path& file) {
    // Inode and modification time together: replacing the file changes the first, and rewriting it
    // in place changes the second. An index that was truly left alone keeps both.
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? std::pair(st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000)
                                          : std::pair<ino_t, long>(0, 0);
  };
  const fs::path kept = indexes / md5_hex(read_file(release / "data/big.pak"));
  const auto kept_stamp = stamp(kept);
  // The old digests must be taken before the files are changed or removed below, since afterwards
  // their index names could not be worked out.
  const std::string old_huge = md5_hex(read_file(release / "data/huge.pak"));
  const std::string old_archive = md5_hex(read_file(release / "data/archive.zip"));
  write_file(release / "data/huge.pak", random_bytes(1'500'000, 12));
  fs::remove(release / "data/archive.zip");
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 2 --chunk-min-file 1000000", output), 0) << output;
  EXPECT_EQ(stamp(kept), kept_stamp);
  EXPECT_FALSE(fs::exists(indexes / old_huge));
  EXPECT_FALSE(fs::exists(indexes / old_archive));
  EXPECT_TRUE(index_of(release, "data/huge.pak"));
  // data/big.pak is the one kept and data/huge.pak the one written. The archive is gone and counts
  // in neither.
  EXPECT_NE(output.find("chunk indexes: 2 files (1 written, 1 kept)"), std::string::npos) << output;
  // The indexes are no files of the release.
  for (const auto& entry : patch::parse_update_list(release / "UpdateList.dat"))
    EXPECT_EQ(entry.file.find("quelvar-chunks"), std::string::npos) << entry.file;

  // The default threshold, 4 MiB, leaves these files without one.
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 3", output), 0) << output;
  // 4 MiB is 4,194,304 bytes and the largest file here has 2,300,000, so raising the threshold
  // must also clear indexes made under the lower one.
  EXPECT_TRUE(fs::is_empty(indexes));
  // The "=" form keeps the value attached to its option, so "-1" cannot be read as an option of
  // its own and the empty value still arrives.
  for (const char* bad : {"0", "-1", "4M", ""})
    EXPECT_EQ(publish(shell_quote(release.path()) + " --version 4 --chunk-min-file=" + bad, output), 2) << bad;
}

// One index serves one content: archives of the same bytes whose wrappers'
// headers differ in length (names of other lengths) get none, those under
// names of one length share it.
TEST(PublishTool, NoChunkIndexForOneContentAtTwoOffsets) {
  TempDir release;
  const std::string same = "PK" + random_bytes(30'000, 15), other = "PK" + random_bytes(30'000, 16);
  write_file(release / "a.zip", same);
  // A ZIP local header takes 30 bytes plus the name, so the same content starts at 35 inside the
  // wrapper of a.zip and at 40 inside that of longer.zip. An index holds one offset and could not
  // be right for both.
  write_file(release / "longer.zip", same);
  write_file(release / "x/b.zip", other);
  write_file(release / "y/b.zip", other);
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1 --chunk-min-file 10000", output), 0) << output;
  EXPECT_FALSE(fs::exists(release / (".quelvar-chunks/" + md5_hex(same))));
  EXPECT_NE(output.find("no chunk index: longer.zip"), std::string::npos) << output;
  const auto shared = index_of(release, "x/b.zip");
  ASSERT_TRUE(shared);
  // The wrapper stores only the last part of the path: "b.zip" has 5 characters, giving 35 for
  // x/b.zip and y/b.zip alike, so they can share one index.
  EXPECT_EQ(shared->header.offset, 30u + 5u);
}

// The index's offset is where the file's bytes start in dl.php's answer:
// 0 for a plain file, the wrapper's header for one that begins with "PK";
// a range of the file is that range of the answer shifted by it.
TEST(PublishTool, ChunkIndexOffsetFindsTheFileInDlPhpAnswer) {
  TempDir release;
  const std::string plain = random_bytes(200'000, 13), archive = "PK" + random_bytes(200'000, 14);
  write_file(release / "data/plain.pak", plain);
  write_file(release / "data/archive_named_at_length.zip", archive);
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1 --chunk-min-file 100000", output), 0) << output;
  ReferenceServer server(release.path());
  net::Connection connection(server.server(), 20);
  for (const auto& [name, content] : {std::pair(std::string("data/plain.pak"), plain),
                                      std::pair(std::string("data/archive_named_at_length.zip"), archive)}) {
    const auto index = index_of(release, name);
    ASSERT_TRUE(index) << name;
    const std::size_t offset = index->header.offset;
    // The archive's name has 27 characters, so its bytes start at 30 + 27 = 57. The unusual length
    // makes it unlikely that a fixed offset would pass.
    EXPECT_EQ(offset, name.ends_with(".zip") ? 30 + std::string("archive_named_at_length.zip").size() : 0) << name;
    const std::string target = dl_target("Test_mainfold/" + name) + "&h=" + md5_hex(content);
    // Asks for the uncoded body, because the offset counts bytes of the answer as stored and would
    // mean nothing in a gzip stream.
    const auto whole = connection.get(target, {"Accept-Encoding: identity"});
    ASSERT_EQ(whole.status, 200) << name;
    EXPECT_TRUE(whole.body.substr(offset, content.size()) == content) << name;
    // The launcher's own client asks for one chunk's bytes.
    const std::uint64_t first = index->records[0].length, length = index->records[1].length;
    const auto part =
        connection.get(target, {"Accept-Encoding: identity", "Range: bytes=" + std::to_string(offset + first) + "-" +
                                                                 std::to_string(offset + first + length - 1)});
    EXPECT_EQ(part.status, 206) << name;
    EXPECT_TRUE(part.body == content.substr(first, length)) << name;
  }
}

// The launcher's side: an index is taken only whole, sound and for the
// listed file; anything else is a reason to take the whole file.
TEST(PublishTool, LauncherTakesOnlyTheIndexOfTheListedFile) {
  TempDir release;
  const std::string big = random_bytes(300'000, 17), other = random_bytes(200'000, 18);
  write_file(release / "data/big.pak", big);
  write_file(release / "data/other.pak", other);
  write_file(release / "small.bin", "small");
  std::string output;
  ASSERT_EQ(publish(shell_quote(release.path()) + " --version 1 --chunk-min-file 100000", output), 0) << output;
  // The file the server reads when asked for this index. The cases below overwrite it to change
  // the answer, then put the published text back.
  const fs::path served = release / (".quelvar-chunks/" + md5_hex(big));
  const std::string published = read_file(served);
  const std::string other_index = read_file(release / (".quelvar-chunks/" + md5_hex(other)));
  ReferenceServer server(release.path());
  net::Connection connection(server.server(), 20);
  const UpdateEntry listed{"Test_mainfold\\data\\big.pak", md5_hex(big), static_cast<std::int64_t>(big.size())};

  const auto fetched = patch::fetch_chunk_index(connection, listed);
  ASSERT_TRUE(fetched.index) << fetched.why_not;
  // Writing the parsed index out again gives the published bytes exactly, so nothing was lost or
  // altered on the way.
  EXPECT_EQ(patch::chunk_index_text(fetched.index->header, fetched.index->records), published);
  UpdateEntry upper = listed;
  // A list may carry its digests in capitals, and the index must still be found. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper.hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(patch::fetch_chunk_index(connection, upper).index);

  struct Case {
    const char* name;
    std::string served;  // what the server holds as the index (empty: unchanged)
    UpdateEntry entry;
    std::string why;  // part of the reason
  };
  UpdateEntry longer = listed;
  // One byte more than the index's header states. The digest still matches, so the size has to be
  // checked on its own.
  longer.size += 1;
  const std::vector<Case> cases = {
      {"none published", "", {"Test_mainfold\\small.bin", md5_hex("small"), 5}, "HTTP 404"},
      {"the list names another size", "", longer, "another file"},
      {"another file's index at this address", other_index, listed, "another file"},
      {"cut short", published.substr(0, published.size() - 3), listed, "cut short"},
      // The ceiling or the parser, whichever sees it first.
      {"padded past its ceiling", published + std::string(200'000, '\0'), listed, ""},
      {"a page instead", "<html>\n<body>\nNot here\n</body>\n</html>\n\n\n", listed, "not a chunk index"},
  };
  for (const Case& c : cases) {
    // An empty text leaves the published index in place; those cases go wrong through their list
    // entry instead.
    if (!c.served.empty()) write_file(served, c.served);
    const auto got = patch::fetch_chunk_index(connection, c.entry);
    EXPECT_FALSE(got.index) << c.name;
    // Searching for an empty reason always succeeds, so the padded case only requires that no
    // index is returned, whichever check turned it down.
    EXPECT_NE(got.why_not.find(c.why), std::string::npos) << c.name << ": " << got.why_not;
    write_file(served, published);
  }
  // The connection is still good for the next request.
  EXPECT_TRUE(patch::fetch_chunk_index(connection, listed).index);
}

TEST_F(PublishedRelease, ManyRequestsShareOneConnection) {
  // curl reports per transfer whether it had to connect: only the first does.
  std::string command = "curl -s -w '%{http_code} %{num_connects}\\n' --cacert " + shell_quote(server_->ca_file());
  // All five requests go into one curl command, since separate processes could not share a
  // connection. Each URL needs its own -o, or its body would mix with the status lines that are
  // compared below.
  for (int i = 0; i < 5; ++i)
    command +=
        " -o /dev/null " + shell_quote("https://" + server_->server().host + dl_target("Test_mainfold\\data\\a.pak"));
  std::string output;
  ASSERT_EQ(run_command(command, output), 0) << output;
  // One line per transfer: the HTTP status, then the number of new connections. The 1 followed by
  // zeros shows that the server kept the connection open after each answer.
  EXPECT_EQ(output, "200 1\n200 0\n200 0\n200 0\n200 0\n");
}

}  // namespace
