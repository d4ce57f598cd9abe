// A big file whose download breaks off is taken up where it broke, within a
// run and in the next one, and only when the server's answer is exactly the
// rest of the same file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "patch/transfer/resume.h"
#include "patch/transfer/transfer.h"
#include "platform/crypto/digest.h"
#include "platform/files/game_folder.h"
#include "support/console_update.h"
#include "support/fault_server.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quelvar::patch::download_single;
using quelvar::patch::TransferResult;
using quelvar::patch::UpdateEntry;
using quelvar::testing::FaultServer;
using quelvar::testing::read_file;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// Half of this is 1572864, the offset spelled out in the ranges of
// AFileChangedOnTheServerBetweenTheTwoRequests, so changing the size means changing those strings
// too.
constexpr std::int64_t SIZE = 3 << 20;  // past the size worth resuming
constexpr std::int64_t HALF = SIZE / 2;

// The bytes fault_server.py makes for a seed: a sequence without period, so
// a rest appended at the wrong offset shows in the digest.
std::string generated(std::int64_t size, std::uint32_t seed) {
  // Each step adds four bytes, low byte first, so the result has the asked length only when size
  // is a multiple of 4, as 3 << 20 and 9 << 20 are. The multiplication wraps at 32 bits by design.
  // Seeds 1 and 2 give words that differ by one, so their low bytes differ at every position, and
  // no part of one content passes for the other.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  for (std::uint32_t i = 0; bytes.size() < static_cast<std::size_t>(size); ++i) {
    const std::uint32_t v = i * 2654435761u + seed;
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return bytes;
}

const std::string CONTENT = generated(SIZE, 1);
const std::string CHANGED = generated(SIZE, 2);
// The digests are taken from the strings above during static initialisation, which runs in order
// of definition within a file, so these two must stay below CONTENT and CHANGED.
const std::string MD5 = quelvar::platform::md5_hex(CONTENT);
const std::string MD5_CHANGED = quelvar::platform::md5_hex(CHANGED);

// The three settings overwrite what the caller passed, so the server serves the bytes of CONTENT
// under each of these names and a scenario differs only in its faults.
json resumable(json options) {
  options["mode"] = "resumable";
  options["bytes"] = SIZE;
  options["seed"] = 1;
  return options;
}

// One name per scenario: the server runs for the whole suite and the tests check exact request
// counts by name, so a name used by two tests would upset both. With "breaks" at 1 the second
// request gets through; at 3 a whole fetch of three attempts fails and the fourth request, made by
// the next fetch, gets through.
json fault_config() {
  json files = {
      {"half", resumable({{"breaks", 1}})},
      {"dated", resumable({{"breaks", 1}, {"validator", "last_modified"}})},
      {"weak", resumable({{"breaks", 1}, {"validator", "weak"}})},
      {"none", resumable({{"breaks", 1}, {"validator", "none"}})},
      {"failing", resumable({{"breaks", 3}})},
      {"stalled", resumable({{"stall", true}})},
      {"ignoring", resumable({{"breaks", 1}, {"ignore_range", true}})},
      {"changed", resumable({{"breaks", 1}, {"changed_seed", 2}, {"change_after", 1}})},
      {"changed-dated",
       resumable({{"breaks", 1}, {"changed_seed", 2}, {"change_after", 1}, {"validator", "last_modified"}})},
      {"changed-old", resumable({{"breaks", 1}, {"changed_seed", 2}, {"change_after", 1}})},
      {"changed-mixed",
       resumable({{"breaks", 1}, {"changed_seed", 2}, {"change_after", 1}, {"ignore_if_range", true}})},
      {"gzipped", resumable({{"breaks", 3}, {"gzip", true}})},
  };
  // Three breaks use up the first fetch, which leaves a part and a record for the test to tamper
  // with before the second fetch.
  for (const char* kept : {"kept-as-left", "kept-link", "kept-hard-link", "kept-too-long", "kept-damaged-record",
                           "kept-no-record", "kept-record-link", "kept-record-of-another-file"})
    files[kept] = resumable({{"breaks", 3}});
  // The list is for the launcher process, which takes its files from it; the tests that call
  // download_single pass their own entry. So "stalled" is the one name needed here.
  const std::string list = "[FILES]\nstalled " + std::to_string(SIZE) + " " + MD5 + "\n";
  json statics = {{"version.dat", quelvar::platform::base64_encode("1.0\n")},
                  {"UpdateList.dat", quelvar::platform::base64_encode(list)}};
  return {{"files", files}, {"static", statics}};
}

// The server is shared by the suite while each test gets a fresh game folder, so parts and records
// never pass from one test to another. Tests follow one pattern: fetch a name, look at what lies
// in the folder, then compare the requests the server logged with the ranges that should have been
// asked for.
class Resume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new FaultServer(fault_config()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The requests the server saw for `name`, in order.
  static std::vector<json> requests_for(const std::string& name) {
    // The server's log covers its whole life, including requests from a launcher process and from
    // earlier fetches of the same name, so counts grow over a test rather than starting again at
    // each fetch.
    std::vector<json> seen;
    for (const json& r : server_->requests())
      if (r["name"] == name) seen.push_back(r);
    return seen;
  }
  // A sum equal to SIZE over several requests proves that no byte was sent twice.
  static std::int64_t bytes_sent(const std::vector<json>& requests) {
    std::int64_t sum = 0;
    for (const json& r : requests) sum += r["sent"].get<std::int64_t>();
    return sum;
  }

  // The listed size stays SIZE whatever the hash, and CHANGED is as long as CONTENT, so only the
  // digest can tell the two versions apart.
  TransferResult fetch(const std::string& name, const std::string& hash = MD5) {
    quelvar::patch::_reset_conn();
    return download_single(server_->server(), UpdateEntry{name, hash, SIZE}, game.path(), nullptr);
  }
  std::string tmp(const std::string& name) const { return game / (name + ".tmp"); }
  std::string record(const std::string& name) const { return quelvar::patch::resume_record_path(tmp(name)); }
  // The content alone is not enough: a part or record left beside the finished file would fail
  // here too.
  void expect_placed(const std::string& name, const std::string& content) const {
    EXPECT_EQ(read_file(game / name), content);
    EXPECT_FALSE(fs::exists(tmp(name)));
    EXPECT_FALSE(fs::exists(record(name)));
  }

  static FaultServer* server_;
  TempDir game;
};
FaultServer* Resume::server_ = nullptr;

}  // namespace

// The first answer stops at HALF. With a usable validator the second brings the other half and the
// total is SIZE; without one the part is given up and the total is HALF + SIZE, 4718592 bytes.
TEST_F(Resume, ABreakHalfwayIsFollowedByARequestForTheRestOnly) {
  struct Case {
    std::string name;
    bool resumed;  // weak or missing validators give If-Range nothing to hold on
                   // to
  } cases[] = {{"half", true}, {"dated", true}, {"weak", false}, {"none", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferResult result = fetch(c.name);
    ASSERT_TRUE(result.success);
    expect_placed(c.name, CONTENT);
    const auto seen = requests_for(c.name);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["range"], "");
    EXPECT_EQ(seen[0]["accept_encoding"], "gzip, deflate");
    if (c.resumed) {
      EXPECT_EQ(seen[1]["range"], "bytes=" + std::to_string(HALF) + "-");
      // The rest is asked for uncoded, because an offset into a compressed body would not be an
      // offset into the file on disk.
      EXPECT_EQ(seen[1]["accept_encoding"], "identity");
      EXPECT_NE(seen[1]["if_range"], "");
      EXPECT_EQ(seen[1]["status"], 206);
      EXPECT_EQ(bytes_sent(seen), SIZE);
      // nbytes counts the body of the answer that completed the file, not the file's size.
      EXPECT_EQ(result.nbytes, SIZE - HALF);
    } else {
      EXPECT_EQ(seen[1]["range"], "");
      EXPECT_EQ(bytes_sent(seen), HALF + SIZE);
    }
  }
}

// The server breaks each answer off halfway through what was asked for. The part thus grows to
// 1572864, 2359296 and then 2752512 bytes, which is 7/8 of the file, and the next fetch needs just
// the last 393216.
TEST_F(Resume, TheNextRunTakesUpThePartAFailedRunKept) {
  EXPECT_FALSE(fetch("failing").success);
  // Every attempt went on from where the one before broke off.
  auto seen = requests_for("failing");
  ASSERT_EQ(seen.size(), 3u);
  const std::int64_t kept = static_cast<std::int64_t>(fs::file_size(tmp("failing")));
  EXPECT_EQ(seen[2]["range"], "bytes=" + std::to_string(SIZE - (SIZE - HALF) / 2) + "-");
  EXPECT_EQ(kept, SIZE - (SIZE - HALF) / 4);
  EXPECT_TRUE(fs::exists(record("failing")));
  EXPECT_FALSE(fs::exists(game / "failing"));

  const TransferResult result = fetch("failing");
  ASSERT_TRUE(result.success);
  expect_placed("failing", CONTENT);
  seen = requests_for("failing");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3]["range"], "bytes=" + std::to_string(kept) + "-");
  // Four requests over two runs add up to one file: nothing was fetched again.
  EXPECT_EQ(bytes_sent(seen), SIZE);
  EXPECT_EQ(result.nbytes, SIZE - kept);
}

TEST_F(Resume, TheNextRunTakesUpThePartAKilledRunLeft) {
  // A launcher updating the folder gets half the file, then the server
  // waits; the launcher is killed there.
  const pid_t launcher =
      quelvar::testing::start_console_update(game.path(), server_->server().host, server_->ca_file().string());
  // Waits up to 30 seconds (600 times 50 ms) for the half to reach the disk. The error_code
  // overload matters, since the part does not exist at first and the other overload would throw;
  // on error it returns a value that cannot equal HALF.
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    if (fs::file_size(tmp("stalled"), ec) == static_cast<std::uintmax_t>(HALF)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGKILL cannot be caught, so the launcher gets no chance to tidy up or save anything: whatever
  // the next run needs must already be on disk. Waiting for the process ensures that it is gone
  // before the folder is used again.
  kill(launcher, SIGKILL);
  waitpid(launcher, nullptr, 0);
  // Also catches a wait that ran out of time, which leaves the loop without a word.
  ASSERT_EQ(fs::file_size(tmp("stalled")), static_cast<std::uintmax_t>(HALF));

  const TransferResult result = fetch("stalled");
  ASSERT_TRUE(result.success);
  expect_placed("stalled", CONTENT);
  const auto seen = requests_for("stalled");
  // One request is the launcher's, the other this process's.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["range"], "bytes=" + std::to_string(HALF) + "-");
  EXPECT_EQ(seen[1]["status"], 206);
}

// Status 200 means the body starts at byte 0, so it must replace the part. Appended to it, the
// file would be HALF too long.
TEST_F(Resume, AServerThatIgnoresRangeGivesTheWholeFileFromItsStart) {
  const TransferResult result = fetch("ignoring");
  ASSERT_TRUE(result.success);
  expect_placed("ignoring", CONTENT);
  const auto seen = requests_for("ignoring");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["range"], "bytes=" + std::to_string(HALF) + "-");
  EXPECT_EQ(seen[1]["status"], 200);
  EXPECT_EQ(result.nbytes, SIZE);
}

// What comes back after the change decides the outcome: a 200 replaces the part, a 206 is joined
// to it and is caught only by the digest. Once a digest has failed, the next request carries no
// range, which is why the last two cases have a third one.
TEST_F(Resume, AFileChangedOnTheServerBetweenTheTwoRequests) {
  struct Case {
    std::string name;
    std::string listed_md5;
    bool success;
    std::vector<std::string> ranges;  // of each request, "" for none
    std::vector<int> statuses;
  } cases[] = {
      // If-Range fails: the new file comes whole.
      {"changed", MD5_CHANGED, true, {"", "bytes=1572864-"}, {200, 200}},
      {"changed-dated", MD5_CHANGED, true, {"", "bytes=1572864-"}, {200, 200}},
      // The list still names the old file: the new one fails its digest.
      {"changed-old", MD5, false, {"", "bytes=1572864-", ""}, {200, 200, 200}},
      // A server that sends the rest of the new file after the start of the
      // old: the digest fails, the part is dropped and the whole is fetched.
      {"changed-mixed", MD5_CHANGED, true, {"", "bytes=1572864-", ""}, {200, 206, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferResult result = fetch(c.name, c.listed_md5);
    EXPECT_EQ(result.success, c.success);
    if (c.success)
      expect_placed(c.name, CHANGED);
    else
      EXPECT_FALSE(fs::exists(game / c.name));
    // Checked for the failed case as well: a transfer that breaks off keeps its part, but one
    // whose digest is wrong leaves nothing to resume from.
    EXPECT_FALSE(fs::exists(tmp(c.name)));
    EXPECT_FALSE(fs::exists(record(c.name)));
    std::vector<std::string> ranges;
    std::vector<int> statuses;
    for (const json& r : requests_for(c.name)) {
      ranges.push_back(r["range"]);
      statuses.push_back(r["status"]);
    }
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(statuses, c.statuses);
  }
}

// Each case makes one fetch fail, alters the part or its record, and fetches again. Both outcomes
// end in the right file, so the difference shows only in whether the fourth request has a range.
TEST_F(Resume, AKeptPartIsTakenUpOnlyWhenItIsOurOwnPlainFileWithItsRecord) {
  TempDir outside;
  struct Case {
    std::string name;
    std::function<void(const std::string& tmp, const std::string& record)> change;
    bool resumed;
  } cases[] = {
      {"kept-as-left", [](const std::string&, const std::string&) {}, true},
      {"kept-link",
       [&](const std::string& tmp, const std::string&) {
         // The real part is moved and linked to, so its bytes and record are still right and the
         // link itself is the only reason to refuse it. The hard link below is a regular file with
         // good content too, told apart by its link count.
         fs::rename(tmp, outside / "part");
         fs::create_symlink(outside / "part", tmp);
       },
       false},
      {"kept-hard-link",
       [&](const std::string& tmp, const std::string&) {
         fs::rename(tmp, outside / "hard");
         fs::create_hard_link(outside / "hard", tmp);
       },
       false},
      {"kept-too-long",
       [](const std::string& tmp, const std::string&) {
         // The part becomes 2752512 + 3145728 = 5898240 bytes, longer than the listed file, so
         // there is no rest to ask for.
         std::ofstream(tmp, std::ios::binary | std::ios::app) << std::string(SIZE, 'x');
       },
       false},
      {"kept-damaged-record",
       [](const std::string&, const std::string& record) {
         std::string text = read_file(record);
         // Puts a carriage return before the record's last character and leaves the rest of the
         // text as it was.
         text.insert(text.size() - 1, "\r");
         write_file(record, text);
       },
       false},
      {"kept-no-record", [](const std::string&, const std::string& record) { fs::remove(record); }, false},
      {"kept-record-link",
       [&](const std::string&, const std::string& record) {
         fs::rename(record, outside / "record");
         fs::create_symlink(outside / "record", record);
       },
       false},
      {"kept-record-of-another-file",
       [&](const std::string&, const std::string& record) {
         std::string text = read_file(record);
         const std::string target = quelvar::patch::download_target(UpdateEntry{"kept-as-left", MD5, SIZE});
         const std::size_t at = text.find("/patch/");
         // Swaps the target, up to the end of its line, for that of another name with the same
         // digest and size, so the target is the one thing that does not fit. Were "/patch/" not
         // found, replace would throw and the case could not pass unnoticed.
         text.replace(at, text.find('\n', at) - at, target);
         write_file(record, text);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(fetch(c.name).success);
    ASSERT_TRUE(fs::exists(record(c.name)));
    c.change(tmp(c.name), record(c.name));
    // Taken after the change and before the second fetch, so it holds the moved files as the fetch
    // finds them. The folder is shared by the cases, so files from earlier ones are checked again
    // as well.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(outside.path())) before[e.path().string()] = read_file(e.path());

    ASSERT_TRUE(fetch(c.name).success);
    expect_placed(c.name, CONTENT);
    // read_file follows links, so the content check alone would accept a link put in the file's
    // place.
    EXPECT_FALSE(fs::is_symlink(game / c.name));
    const auto seen = requests_for(c.name);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3]["range"] != "", c.resumed);
    // Nothing outside the game folder was read into the file or written.
    for (const auto& [path, bytes] : before) EXPECT_EQ(read_file(path), bytes) << path;
  }
}

// Half of a compressed body has no matching offset in the plain file, so the part is dropped at
// once. The three broken attempts and the one that succeeds all ask for the whole file, still
// offering gzip.
TEST_F(Resume, AGzipCodedAnswerIsNeverResumed) {
  EXPECT_FALSE(fetch("gzipped").success);
  EXPECT_FALSE(fs::exists(tmp("gzipped")));
  EXPECT_FALSE(fs::exists(record("gzipped")));
  ASSERT_TRUE(fetch("gzipped").success);
  expect_placed("gzipped", CONTENT);
  const auto seen = requests_for("gzipped");
  ASSERT_EQ(seen.size(), 4u);
  for (const json& r : seen) {
    EXPECT_EQ(r["range"], "");
    EXPECT_EQ(r["accept_encoding"], "gzip, deflate");
  }
}

// For a part of 100 bytes and a listed size of 1000, the one accepted header runs from 100 to 999,
// the last byte's index, with 1000 as total. An unknown total or a stray space is refused.
TEST(ResumeRecord, RangesAreReadExactly) {
  using quelvar::patch::range_matches;
  struct Case {
    std::string header;
    bool matches;
  } cases[] = {
      {"bytes 100-999/1000", true},   {"bytes 100-998/1000", false},
      {"bytes 101-999/1000", false},  {"bytes 100-999/*", false},
      {"bytes 100-999/999", false},   {"bytes  100-999/1000", false},
      {"bytes 100-999/1000 ", false}, {"", false},
      {"bytes */1000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(range_matches(c.header, 100, 1000), c.matches) << c.header;
}

// A strong ETag is preferred, and a weak one gives way to the date, since If-Range needs an exact
// match. Values with line breaks are refused because they would add header lines to the request;
// an unquoted or overlong tag is refused too.
TEST(ResumeRecord, OnlyValidatorsSafeToSendAreUsed) {
  struct Case {
    std::string etag, last_modified;
    std::optional<std::string> used;
  } cases[] = {
      {"\"abc\"", "Mon, 14 Dec 2026 10:00:00 GMT", "\"abc\""},
      {"W/\"abc\"", "Mon, 14 Dec 2026 10:00:00 GMT", "Mon, 14 Dec 2026 10:00:00 GMT"},
      {"W/\"abc\"", "", std::nullopt},
      {"\"a\r\nX-Injected: 1\"", "", std::nullopt},
      {"abc", "", std::nullopt},
      {"", "Mon, 14 Dec 2026\r\nX: 1", std::nullopt},
      {"\"" + std::string(300, 'a') + "\"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    quelvar::net::Response head;
    head.etag = c.etag;
    head.last_modified = c.last_modified;
    EXPECT_EQ(quelvar::patch::if_range_value(head), c.used) << c.etag << " | " << c.last_modified;
  }
}

// nginx, as an operator deploys it, answers the launcher's request for the
// rest with the rest, and the whole file once the validator is stale.
TEST(ResumeReferenceServer, AKeptPartIsCompletedByNginx) {
  TempDir release;
  // Past the size the reference server compresses on the fly.
  const std::string content = generated(9 << 20, 3);
  write_file(release / "big.pak", content);
  quelvar::testing::ReferenceServer ref(release.path());
  const UpdateEntry entry{"big.pak", quelvar::platform::md5_hex(content), static_cast<std::int64_t>(content.size())};

  quelvar::net::Connection probe(ref.server(), 20);
  // Asked for uncoded, as the request for the rest will be: nginx weakens the ETag of an answer it
  // compresses, and a weak one is of no use for If-Range.
  const auto head = probe.get(quelvar::patch::download_target(entry), {"Accept-Encoding: identity"});
  ASSERT_EQ(head.body, content);
  const auto validator = quelvar::patch::if_range_value(head);
  ASSERT_TRUE(validator.has_value()) << head.etag;

  // Both cases start from a 1000-byte part. The current validator brings the remaining 9436184
  // bytes, the stale one all 9437184.
  struct Case {
    std::string validator;
    std::int64_t body;
  } cases[] = {{*validator, static_cast<std::int64_t>(content.size()) - 1000},
               {"\"stale\"", static_cast<std::int64_t>(content.size())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.validator);
    TempDir game;
    const std::string tmp = game / "big.pak.tmp";
    // The part and its record are made by hand instead of by a broken transfer. The bytes are the
    // true start of the file, so the digest holds once the rest is added.
    write_file(tmp, content.substr(0, 1000));
    quelvar::platform::GameFolder folder(game.path());
    quelvar::patch::write_resume_record(folder, "big.pak.tmp", entry, c.validator);
    quelvar::patch::_reset_conn();
    const TransferResult result = download_single(ref.server(), entry, game.path(), nullptr);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.nbytes, c.body);
    EXPECT_EQ(read_file(game / "big.pak"), content);
    EXPECT_FALSE(fs::exists(quelvar::patch::resume_record_path(tmp)));
  }
  quelvar::patch::_reset_conn();
}
