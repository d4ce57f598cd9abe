/*
 * Runs download_single against a FaultServer whose answer for each requested name is set by a JSON
 * configuration, from plain and compressed bodies to resets, short bodies and error pages. Tests
 * judge a download by its result, the bytes at the target path and the requests the server
 * counted. The Transfer fixture keeps one server for its whole suite and gives each test an empty
 * game folder, so request counts add up across tests and are read as differences from a snapshot.
 * The connection test starts a server of its own, and the TransferRequest tests compare the
 * address built for an entry without any server.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "patch/transfer/transfer.h"
#include "platform/crypto/digest.h"
#include "support/fault_server.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quelvar::patch::download_single;
using quelvar::patch::UpdateEntry;
using quelvar::testing::FaultServer;
using quelvar::testing::read_text;

namespace {

std::string b64(const std::string& s) { return quelvar::platform::base64_encode(s); }
std::string md5(const std::string& s) { return quelvar::platform::md5_hex(s); }

struct TempDir {
  // The process id keeps parallel runs apart and the counter keeps folders within one run apart.
  // Clearing the path first removes what a dead process with the same id may have left.
  fs::path path;
  TempDir() {
    static int n = 0;
    path = fs::temp_directory_path() / ("quelvar-transfer-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

const std::string CONTENT = "the real file content\n" + std::string(5000, 'x');
const std::string OTHER = "second member";
const std::string GARBAGE = "PK this is no archive at all";
const std::string GZ_GARBAGE = "not gzip data, sent as gzip";
const std::string NON_ASCII = "mundo/árbol?>~.dat";  // its Base64 holds '+', '/' and '='
// 128 MiB, used both as the body the server produces and as the listed size, so the two cannot
// drift apart.
constexpr std::int64_t ZEROS = 128 << 20;

// Hashes block by block, so working out the expected digest never holds n bytes. n must be a whole
// number of MiB: 128 MiB takes 128 updates, while a remainder would be rounded up to a full block.
std::string md5_of_zeros(std::int64_t n) {
  quelvar::platform::Md5 md5;
  const std::string block(1 << 20, '\0');
  for (std::int64_t done = 0; done < n; done += static_cast<std::int64_t>(block.size())) md5.update(block);
  return md5.hex_digest();
}

// Linux gives ru_maxrss in KiB. It is a high-water mark that does not fall when memory is freed,
// so a difference shows only growth past the earlier peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

json fault_config() {
  // Keys are the names as requested, with forward slashes. Contents travel as Base64 because JSON
  // strings cannot carry arbitrary bytes. The explicit json::array calls matter: a braced list of
  // pairs that begin with a string would become a JSON object instead of a list of members.
  json files = {
      {"Test_mainfold/data/a.pak", {{"mode", "plain"}, {"content", b64(CONTENT)}}},
      {NON_ASCII, {{"mode", "plain"}, {"content", b64(CONTENT)}}},
      {"gz", {{"mode", "gzip"}, {"content", b64(CONTENT)}}},
      {"gzgarbage", {{"mode", "gzip_garbage"}, {"content", b64(GZ_GARBAGE)}}},
      {"zip1", {{"mode", "zip"}, {"members", json::array({json::array({"inner.bin", b64(CONTENT)})})}}},
      {"zip2",
       {{"mode", "zip"},
        {"members", json::array({json::array({"first", b64(CONTENT)}), json::array({"second", b64(OTHER)})})}}},
      {"zip0", {{"mode", "zip"}, {"members", json::array()}}},
      {"gzzip", {{"mode", "gzip_zip"}, {"members", json::array({json::array({"inner.bin", b64(CONTENT)})})}}},
      {"pk", {{"mode", "pk_garbage"}, {"content", b64(GARBAGE)}}},
      {"err", {{"mode", "status"}, {"code", 404}, {"body", "<html>missing</html>"}}},
      {"reset", {{"mode", "reset_mid"}, {"content", b64(CONTENT)}}},
      {"short", {{"mode", "short"}, {"content", b64(CONTENT)}}},
      {"wrong2", {{"mode", "wrong_then_right"}, {"n", 2}, {"content", b64(CONTENT)}}},
      {"empty", {{"mode", "plain"}, {"content", ""}}},
      {"bomb", {{"mode", "gzip_bomb"}, {"bytes", 256 << 20}}},
      {"zeros", {{"mode", "gzip_bomb"}, {"bytes", ZEROS}}},
      {"linked", {{"mode", "plain"}, {"content", b64(CONTENT)}}},
  };
  return {{"files", files}};
}

class Transfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new FaultServer(fault_config()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static FaultServer* server_;
  // GoogleTest builds a new fixture object for each test, so no file from one test is seen by the
  // next.
  TempDir game;
};
FaultServer* Transfer::server_ = nullptr;

}  // namespace

TEST_F(Transfer, OutcomesOfEachKindOfAnswer) {
  struct Case {
    // Name as the patch list writes it; the first row uses backslashes and a leading folder that
    // is absent from the local path.
    std::string listed;
    std::string hash;
    // Zero does not stand for an expected length: rows with 0 still accept the 5022 bytes of
    // CONTENT.
    std::int64_t size;
    bool success;
    std::string local;     // where the file lands
    std::string expected;  // its bytes afterwards
    // Requests this row adds: one when the first answer is good, three when each attempt fails.
    int requests;
  } cases[] = {
      {"Test_mainfold\\data\\a.pak", md5(CONTENT), 0, true, "data/a.pak", CONTENT, 1},
      {NON_ASCII, md5(CONTENT), static_cast<std::int64_t>(CONTENT.size()), true, NON_ASCII, CONTENT, 1},
      {"gz", md5(CONTENT), 0, true, "gz", CONTENT, 1},
      {"gzgarbage", md5(GZ_GARBAGE), 0, true, "gzgarbage", GZ_GARBAGE, 1},
      {"zip1", md5(CONTENT), 0, true, "zip1", CONTENT, 1},
      {"zip2", md5(CONTENT), 0, true, "zip2", CONTENT, 1},
      {"gzzip", md5(CONTENT), 0, true, "gzzip", CONTENT, 1},
      {"pk", md5(GARBAGE), 0, true, "pk", GARBAGE, 1},
      {"empty", "", 0, true, "empty", "", 1},
      {"empty", md5(CONTENT), 0, false, "empty", "", 3},
      {"zip0", "", 0, false, "zip0", "", 3},
      {"err", md5(CONTENT), 0, false, "err", "", 3},
      {"err", "-", 0, false, "err", "", 3},  // no digest: an error page is refused
      // A reset may also land before the answer's head is read: then each
      // attempt reconnects once, 6 requests in all; count it as 3 here.
      {"reset", md5(CONTENT), 0, false, "reset", "", 3},
      {"short", md5(CONTENT), 0, false, "short", "", 3},
  };
  // Other tests of the suite may already have asked this server for the same names, so only
  // requests after this point count.
  json before = server_->stats();
  std::map<std::string, int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed + " " + c.hash);
    // The server counts under the name it was asked for, which has forward slashes even where the
    // list has backslashes.
    std::string sent = c.listed;
    std::replace(sent.begin(), sent.end(), '\\', '/');
    std::atomic<std::int64_t> tracked{0};
    auto result = download_single(server_->server(), UpdateEntry{c.listed, c.hash, c.size}, game.path.string(),
                                  [&](std::int64_t n) { tracked += n; });
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.name, fs::path(c.local).make_preferred().string());
    EXPECT_FALSE(fs::exists(game.path / (c.local + ".tmp")));
    if (c.success) {
      EXPECT_EQ(read_text(game.path / c.local), c.expected);
      // Holds because each successful row needs a single attempt; after retries the callback's
      // total would also include the rejected bodies.
      EXPECT_EQ(result.nbytes, tracked.load());
    } else {
      EXPECT_EQ(result.nbytes, 0);
    }
    // Names repeat between rows, so expectations accumulate like the server's counts. For "empty"
    // the first row expects 1 and the second 1 + 3 = 4; for "err" it is 3, then 6.
    seen[sent] += c.requests;
    const int requests = server_->stats().value(sent, 0) - before.value(sent, 0);
    if (sent == "reset")
      EXPECT_TRUE(requests >= 3 && requests <= 6) << requests;
    else
      EXPECT_EQ(requests, seen[sent]);
    // The failing "empty" row finds the file its successful predecessor wrote; removing it keeps
    // rows from leaning on one another.
    if (!c.success) fs::remove(game.path / c.local);
  }
}

TEST_F(Transfer, FailedAttemptsLeaveAnExistingTargetUntouched) {
  // The archive has no members, so no attempt can produce content to put in place of this file.
  std::ofstream(game.path / "zip0") << "old content";
  auto result = download_single(server_->server(), UpdateEntry{"zip0", "", 0}, game.path.string(), nullptr);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(read_text(game.path / "zip0"), "old content");
}

TEST_F(Transfer, DigestMismatchesAreRetriedAndEveryBodyIsTracked) {
  std::vector<std::int64_t> bodies;
  auto result = download_single(server_->server(), UpdateEntry{"wrong2", md5(CONTENT), 0}, game.path.string(),
                                [&](std::int64_t n) { bodies.push_back(n); });
  ASSERT_TRUE(result.success);
  EXPECT_EQ(read_text(game.path / "wrong2"), CONTENT);
  // Two rejected bodies of 11 bytes come before the right one of 5022. The callback sees 11, 11
  // and 5022, while nbytes reports just the 5022 that were kept.
  const auto wrong = static_cast<std::int64_t>(std::string("wrong bytes").size());
  EXPECT_EQ(bodies, (std::vector<std::int64_t>{wrong, wrong, static_cast<std::int64_t>(CONTENT.size())}));
  EXPECT_EQ(result.nbytes, static_cast<std::int64_t>(CONTENT.size()));
}

// The body unpacks to 256 MiB against a listed size of 4096 bytes, and nothing may appear at the
// target.
TEST_F(Transfer, ABodyThatDecodesPastTheListedSizeFailsWithoutTakingMemory) {
  auto result =
      download_single(server_->server(), UpdateEntry{"bomb", md5(CONTENT), 4096}, game.path.string(), nullptr);
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(fs::exists(game.path / "bomb"));
}

TEST_F(Transfer, AGzipCodedFileIsDecodedAsItArrivesNotInMemory) {
  const long before = peak_rss_kib();
  auto result =
      download_single(server_->server(), UpdateEntry{"zeros", md5_of_zeros(ZEROS), ZEROS}, game.path.string(), nullptr);
  // KiB to MiB. The 32 MiB bound below leaves room for buffers and allocator noise while staying
  // far under the 128 MiB body.
  const long growth_mib = (peak_rss_kib() - before) / 1024;
  ASSERT_TRUE(result.success);
  EXPECT_EQ(fs::file_size(game.path / "zeros"), static_cast<std::uintmax_t>(ZEROS));
  // Held whole, the body would take all of its 128 MiB at least once.
  EXPECT_LT(growth_mib, 32);
}

TEST_F(Transfer, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
  TempDir outside;
  std::ofstream(outside.path / "victim") << "outside";
  // The link sits at the name the download uses for its partial file. Opening it for writing would
  // follow the link and overwrite the victim, and renaming it would leave a link as the target.
  fs::create_symlink(outside.path / "victim", game.path / "linked.tmp");
  auto result = download_single(server_->server(), UpdateEntry{"linked", md5(CONTENT), 0}, game.path.string(), nullptr);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(read_text(outside.path / "victim"), "outside");
  EXPECT_FALSE(fs::is_symlink(game.path / "linked"));
  EXPECT_EQ(read_text(game.path / "linked"), CONTENT);
}

TEST(TransferConnection, DroppedIdleKeepAliveCostsAReconnectNotAnAttempt) {
  json files;
  for (int i = 0; i < 5; ++i) files["f" + std::to_string(i)] = {{"mode", "plain"}, {"content", b64(CONTENT)}};
  // A separate server, because drop_reused applies to the whole configuration; its counts also
  // start at zero, so no snapshot is needed.
  FaultServer server({{"files", files}, {"drop_reused", true}});
  TempDir game;
  for (int i = 0; i < 5; ++i) {
    auto result = download_single(server.server(), UpdateEntry{"f" + std::to_string(i), md5(CONTENT), 0},
                                  game.path.string(), nullptr);
    EXPECT_TRUE(result.success) << i;
  }
  json stats = server.stats();
  // A count of 1 per name shows that a lost connection did not make the server answer the same
  // file twice.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stats.value("f" + std::to_string(i), 0), 1) << i;
}

TEST(TransferRequest, NameIsSentWithSlashesInRawBase64) {
  EXPECT_EQ(quelvar::patch::download_target(UpdateEntry{"Test_mainfold\\data\\a.pak", "", 0}),
            "/patch/mainupdate/dl.php?f=" + b64("Test_mainfold/data/a.pak"));
  // Written out rather than built with b64, which pins the encoding itself: "w6Fy" is the UTF-8 of
  // "ár", and '+' and '=' stay without percent escapes.
  EXPECT_EQ(quelvar::patch::download_target(UpdateEntry{NON_ASCII, "", 0}),
            "/patch/mainupdate/dl.php?f=bXVuZG8vw6FyYm9sPz5+LmRhdA==");
}

// The listed digest, lower-cased, keys each content version; a row without
// a usable digest is asked for by name alone.
TEST(TransferRequest, ARowWithADigestCarriesItInTheAddress) {
  const std::string f = "/patch/mainupdate/dl.php?f=" + b64("a.pak");
  // Eight hex digits are enough to be sent and seven are not. A character outside hex drops the
  // whole value, so "&x=1" cannot add a parameter to the address.
  const struct {
    const char* hash;
    std::string target;
  } cases[] = {
      {"0CC175B9C0F1B6A831C399E269772661", f + "&h=0cc175b9c0f1b6a831c399e269772661"},
      {"0cc175b9", f + "&h=0cc175b9"},
      {"0cc175b", f},
      {"", f},
      {"0cc175b9&x=1", f},
      {"0cc175b9 0cc1", f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quelvar::patch::download_target(UpdateEntry{"a.pak", c.hash, 0}), c.target) << c.hash;
}

// A folder inside the game folder that is a link leads nowhere: the file
// under it fails with the reason, before anything is asked for it, and the
// other files still come.
TEST_F(Transfer, AFolderLinkInsideTheGameFolderFailsItsFileAndWritesNothingOutside) {
  TempDir outside;
  fs::create_directory_symlink(outside.path, game.path / "data");
  json before = server_->stats();
  auto refused = download_single(server_->server(), UpdateEntry{"Test_mainfold/data/a.pak", md5(CONTENT), 0},
                                 game.path.string(), nullptr);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.reason, "La ruta de data/a.pak atraviesa un enlace");
  EXPECT_TRUE(fs::is_empty(outside.path));
  // Equal counts prove the refusal came before any request. The comparison uses the snapshot
  // because other tests ask for this same file.
  EXPECT_EQ(server_->stats().value("Test_mainfold/data/a.pak", 0), before.value("Test_mainfold/data/a.pak", 0));
  auto other = download_single(server_->server(), UpdateEntry{"gz", md5(CONTENT), 0}, game.path.string(), nullptr);
  EXPECT_TRUE(other.success);
  EXPECT_TRUE(other.reason.empty());
  EXPECT_EQ(read_text(game.path / "gz"), CONTENT);
}

// Players move games to other disks and link them back.
TEST_F(Transfer, TheGameFolderItselfMayBeALink) {
  TempDir moved;
  // Here the link is the root handed to download_single, unlike a link found below it, which is
  // refused.
  fs::create_directory_symlink(moved.path, game.path / "game");
  auto result = download_single(server_->server(), UpdateEntry{"Test_mainfold/data/a.pak", md5(CONTENT), 0},
                                (game.path / "game").string(), nullptr);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(read_text(moved.path / "data" / "a.pak"), CONTENT);
}
