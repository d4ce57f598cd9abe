/*
 * Checks how local game files are compared with an update list and how that work is spread over
 * threads. At the bottom is the MD5 of one file, read in pieces; above it verify_single turns
 * presence, size and digest into one answer per entry. verify_entries applies this to a whole list
 * and gathers the entries to download and the number verified. run_verify_pass takes the check as
 * a parameter, which lets the tests make chosen entries fail. Results and progress calls may come
 * in any order from the workers, so the tests sort before comparing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "patch/verify/verify.h"
#include "platform/crypto/digest.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
using quelvar::patch::UpdateEntry;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF, which a plain char can hold.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Sorted, so that two passes compare equal whatever order their workers finished in.
std::vector<std::string> names(std::vector<UpdateEntry> entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.file);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Md5File, DigestsTheWholeContentInLowerCaseHex) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  EXPECT_EQ(patch::md5_file(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
  std::string big(2'500'000, '\0');
  // The fixed seed gives the same bytes on each run, and the content has no repeating pattern that
  // could hide a piece read twice or out of order.
  std::mt19937 random(1);
  for (char& c : big) c = static_cast<char>(random());
  write_file(dir / "big", big);  // over two CHUNK_SIZE pieces
  EXPECT_EQ(patch::md5_file(dir / "big"), quelvar::platform::md5_hex(big));
  big.resize(quelvar::CHUNK_SIZE);  // exactly one piece, then nothing
  write_file(dir / "piece", big);
  EXPECT_EQ(patch::md5_file(dir / "piece"), quelvar::platform::md5_hex(big));
  write_file(dir / "empty", "");
  // An empty file is not an error: it has the MD5 of zero bytes.
  EXPECT_EQ(patch::md5_file(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5File, ANameBeyondAsciiIsFound) {
  TempDir dir;
  const std::string path = dir / "Begoña_árbol.txt";
  // The file is created through to_path while md5_file gets the plain string, so both have to
  // understand the name in the same encoding. A narrow string handed straight to fs::path would be
  // read in the local code page on Windows.
  write_file(quelvar::util::to_path(path), "abc");
  EXPECT_EQ(patch::md5_file(path), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5File, UnreadableFilesAreErrors) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  EXPECT_THROW(patch::md5_file(dir / "missing"), std::runtime_error);
  EXPECT_THROW(patch::md5_file(dir / "folder"), std::runtime_error);
}

// The size is compared only when the entry gives one, here 9 or, wrongly, 10. The digest "abc" is
// too short to be compared, so presence decides, while eight z's are compared and match nothing.
// An unreadable file is downloaded if a digest or size had to be checked, and verify_single
// reports that as a result instead of throwing.
TEST(VerifySingle, ComparesPresenceSizeAndDigest) {
  const std::string content = "game data";
  const std::string md5 = quelvar::platform::md5_hex(content);
  const std::string other = quelvar::platform::md5_hex("other");
  struct Case {
    const char* what;
    const char* local;  // created with `content`; empty: nothing is created
    bool folder;        // a folder stands at the name: exists, cannot be read
    UpdateEntry entry;
    bool needs_download;
  };
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  const Case cases[] = {
      {"missing", "", false, {"missing.pak", md5, size}, true},
      {"good", "good.pak", false, {"good.pak", md5, size}, false},
      {"upper-case digest", "upper.pak", false, {"upper.pak", upper(md5), size}, false},
      {"wrong size", "size.pak", false, {"size.pak", md5, size + 1}, true},
      {"wrong digest", "digest.pak", false, {"digest.pak", other, size}, true},
      {"non-hex digest", "nonhex.pak", false, {"nonhex.pak", "zzzzzzzz", size}, true},
      {"short hash: presence decides", "short.pak", false, {"short.pak", "abc", 0}, false},
      {"short hash and wrong size", "shortsize.pak", false, {"shortsize.pak", "abcdefg", size + 1}, true},
      {"size 0 is not compared", "nosize.pak", false, {"nosize.pak", md5, 0}, false},
      {"prefix and backslashes", "data/sub/a.pak", false, {"Test_mainfold\\data\\sub\\a.pak", md5, size}, false},
      {"unreadable, with digest", "locked.pak", true, {"locked.pak", md5, 0}, true},
      {"unreadable, without digest", "locked2.pak", true, {"locked2.pak", "", 0}, false},
      {"size unreadable", "locked3.pak", true, {"locked3.pak", "", size}, true},
  };
  TempDir game;
  std::vector<UpdateEntry> entries;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    // A folder cannot be read as a file whatever rights the test runs with, so no permissions need
    // changing.
    if (c.folder)
      fs::create_directories(game / c.local);
    else if (*c.local)
      write_file(game / c.local, content);
    const auto result = patch::verify_single(c.entry, game.path());
    EXPECT_EQ(result.needs_download, c.needs_download) << c.what;
    // The entry comes back as listed, with its prefix and backslashes; only the lookup on disk
    // uses the local form data/sub/a.pak.
    EXPECT_EQ(result.entry, c.entry) << c.what;
    entries.push_back(c.entry);
    if (c.needs_download) expected.push_back(c.entry.file);
  }
  std::sort(expected.begin(), expected.end());

  // The same 13 entries again in one pass, which is why each case has a file name of its own. 7 of
  // them need a download, so 6 count as verified.
  const auto pass = patch::verify_entries(entries, game.path(), nullptr);
  EXPECT_EQ(names(pass.to_download), expected);
  EXPECT_EQ(pass.verified, static_cast<std::int64_t>(entries.size() - expected.size()));
}

// Nothing creates these files, so a real pass wants all of them downloaded. With run_verify_pass
// the names are mere labels for the check.
std::vector<UpdateEntry> missing_entries(int count) {
  std::vector<UpdateEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i), "", 1});
  return entries;
}

TEST(VerifyEntries, ReportsProgressAtEveryFiftiethAndTheLast) {
  struct Case {
    int entries;
    std::vector<std::int64_t> counts;
  };
  // 50 entries give one call, not two, although the fiftieth is also the last, and an empty list
  // gives none.
  const Case cases[] = {{120, {50, 100, 120}}, {50, {50}}, {49, {49}}, {100, {50, 100}}, {1, {1}}, {0, {}}};
  TempDir game;
  for (const Case& c : cases) {
    // The callback may run on several workers at once, so the vector needs a lock.
    std::mutex mutex;
    std::vector<std::int64_t> counts;
    auto pass = patch::verify_entries(missing_entries(c.entries), game.path(), [&](std::int64_t n, std::int64_t total) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(total, c.entries);
      counts.push_back(n);
    });
    std::sort(counts.begin(), counts.end());  // calls may arrive out of order
    EXPECT_EQ(counts, c.counts) << c.entries << " entries";
    // Progress counts the entries checked, not those found good: it reaches 120 here while
    // verified stays 0.
    EXPECT_EQ(pass.to_download.size(), static_cast<std::size_t>(c.entries));
    EXPECT_EQ(pass.verified, 0);
  }
}

TEST(VerifyEntries, WorkerCountDoesNotChangeTheResult) {
  TempDir game;
  std::vector<UpdateEntry> entries;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    const std::string content = "content " + std::to_string(i);
    if (i % 3 != 0) write_file(game / name, content);
    // Files with i divisible by 3 are missing and those divisible by 5 have a wrong digest. That
    // leaves 120 * 2/3 * 4/5 = 64 verified and 56 to download.
    const std::string hash = i % 5 == 0 ? quelvar::platform::md5_hex("no") : quelvar::platform::md5_hex(content);
    entries.push_back({name, hash, static_cast<std::int64_t>(content.size())});
  }
  const auto reference = patch::verify_entries(entries, game.path(), nullptr, 1);
  // Both outcomes must occur, or equal results below would prove little.
  ASSERT_GT(reference.verified, 0);
  ASSERT_FALSE(reference.to_download.empty());
  for (int workers : {2, 8}) {
    const auto pass = patch::verify_entries(entries, game.path(), nullptr, workers);
    EXPECT_EQ(names(pass.to_download), names(reference.to_download)) << workers << " workers";
    EXPECT_EQ(pass.verified, reference.verified) << workers << " workers";
  }
}

TEST(VerifyEntries, RethrowsTheFirstFailingCheckInListOrderAfterAllFinished) {
  const auto entries = missing_entries(40);
  std::atomic<int> ran{0};
  auto check = [&](const UpdateEntry& e) -> bool {
    ++ran;
    if (e.file == "f3") {
      // Fails after f30 has failed, so the order of failing is not list order.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      throw std::runtime_error("f3 failed");
    }
    if (e.file == "f30") throw std::runtime_error("f30 failed");
    return true;
  };
  try {
    // While one of the 4 workers sleeps in f3, the others go on through the list and reach f30.
    patch::run_verify_pass(entries, check, nullptr, 4);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "f3 failed");
  }
  // A failing check stops nothing: the error is held back until all 40 entries have been checked.
  EXPECT_EQ(ran.load(), 40);
}

TEST(VerifyEntries, FailedChecksAreNotCounted) {
  std::vector<std::int64_t> counts;
  std::mutex mutex;
  auto check = [](const UpdateEntry& e) -> bool {
    if (e.file == "f0") throw std::runtime_error("f0 failed");
    return false;
  };
  // Without the failure the same 50 entries would give exactly one call, with 50.
  EXPECT_THROW(patch::run_verify_pass(missing_entries(50), check,
                                      [&](std::int64_t n, std::int64_t) {
                                        std::lock_guard lock(mutex);
                                        counts.push_back(n);
                                      },
                                      2),
               std::runtime_error);
  EXPECT_TRUE(counts.empty());  // 49 counted: neither the 50th nor the last
}

TEST(VerifyWorkers, AtMostEightAndFourWhenUnknown) {
  // 0 is what std::thread::hardware_concurrency returns when the number of cores cannot be told.
  EXPECT_EQ(patch::verify_workers_for(0), 4);
  EXPECT_EQ(patch::verify_workers_for(1), 1);
  EXPECT_EQ(patch::verify_workers_for(2), 2);
  EXPECT_EQ(patch::verify_workers_for(8), 8);
  EXPECT_EQ(patch::verify_workers_for(64), 8);
}

}  // namespace
