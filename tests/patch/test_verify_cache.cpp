#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "app/settings.h"
#include "patch/update_list.h"
#include "patch/verify_cache.h"
#include "platform/digest.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
namespace platform = quelvar::platform;
using patch::VerifyCache;
using quelvar::patch::UpdateEntry;
using quelvar::testing::TempDir;

namespace {

using Records = std::unordered_map<std::string, VerifyCache::Record>;

fs::path at(const TempDir& dir, std::string_view name) { return quelvar::util::to_path(dir / name); }
void write(const TempDir& dir, std::string_view name, std::string_view content) {
  quelvar::testing::write_file(at(dir, name), content);
}
std::string md5(std::string_view s) { return platform::md5_hex(s); }

std::vector<std::string> sorted_names(const std::vector<UpdateEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.file);
  std::sort(out.begin(), out.end());
  return out;
}

struct CachedPass {
  patch::VerifyResult result;
  std::int64_t hits = 0;
  std::size_t kept = 0;
};

// One pass through the folder's cache, as verify_entries_cached runs it, with
// the settle time of the test's choosing (0: brand-new files are recorded).
CachedPass cached_pass(const std::vector<UpdateEntry>& entries, const TempDir& game, std::int64_t settle_ns = 0) {
  VerifyCache cache(game.path(), entries);
  cache.settle_ns = settle_ns;
  CachedPass pass;
  pass.result = patch::run_verify_pass(
      entries, [&](const UpdateEntry& e) { return patch::verify_single(e, game.path(), cache).needs_download; },
      nullptr, 4);
  cache.save(game.path());
  pass.hits = cache.hits();
  pass.kept = cache.kept();
  return pass;
}

// Waits until a write now would get a change time after the file's: file
// clocks may tick coarsely, and these tests are about writes, not ticks.
void wait_for_change_clock_past(const TempDir& dir, std::string_view name) {
  const auto stamp = platform::file_stamp(dir / name);
  ASSERT_TRUE(stamp);
  for (int i = 0; i < 5000; ++i) {
    write(dir, "clock-probe", "x");
    const auto probe = platform::file_stamp(dir / "clock-probe");
    if (probe && probe->changed_ns > stamp->changed_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the file clock does not move";
}

// A cache text with its closing digest made right again after an edit.
std::string resealed(std::string text) {
  const std::size_t end = text.rfind("end ");
  text.resize(end);
  return text + "end " + md5(text) + "\n";
}

void expect_same_as_full_hash(const std::vector<UpdateEntry>& entries, const TempDir& game,
                              const patch::VerifyResult& cached, const std::string& what) {
  const auto full = patch::verify_entries(entries, game.path(), nullptr, 1);
  EXPECT_EQ(sorted_names(cached.to_download), sorted_names(full.to_download)) << what;
  EXPECT_EQ(cached.verified, full.verified) << what;
}

TEST(VerifyCache, UnchangedFilesTakeTheirRecordedDigestsWithTheSameResults) {
  TempDir game;
  std::vector<UpdateEntry> entries;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".pak";
    const std::string content = "content " + std::to_string(i);
    if (i % 7 != 0) write(game, name, i % 5 == 0 ? "damaged " + std::to_string(i) : content);
    entries.push_back({"Test_mainfold\\" + name, md5(content), i % 2 ? 0 : static_cast<std::int64_t>(content.size())});
  }
  entries.push_back({"nodigest.pak", "", 0});  // presence alone decides; nothing to cache
  write(game, "nodigest.pak", "x");

  const CachedPass first = cached_pass(entries, game);
  EXPECT_EQ(first.hits, 0);
  EXPECT_EQ(first.kept, 60u - 9u);  // every present file with a digest
  expect_same_as_full_hash(entries, game, first.result, "first pass");

  const auto written = platform::file_stamp(game / quelvar::VERIFY_CACHE_FILE);
  ASSERT_TRUE(written);
  const CachedPass second = cached_pass(entries, game);
  EXPECT_EQ(second.hits, 51);
  expect_same_as_full_hash(entries, game, second.result, "second pass");
  EXPECT_EQ(platform::file_stamp(game / quelvar::VERIFY_CACHE_FILE), written);  // nothing new to write

  fs::remove(at(game, "d1/f1.pak"));
  EXPECT_EQ(cached_pass(entries, game).hits, 50);
  EXPECT_NE(platform::file_stamp(game / quelvar::VERIFY_CACHE_FILE), written);
  EXPECT_EQ(cached_pass(entries, game).hits, 50);
}

TEST(VerifyCache, EveryChangeToAFileIsCaught) {
  const std::string good = "good content";
  struct Case {
    const char* what;
    const char* recorded;  // the content when the cache was written
    std::function<void(const TempDir&, const std::string&)> change;
    bool needs_download;
  };
  auto rewrite_keeping_time = [](std::string content) {
    return [content](const TempDir& game, const std::string& name) {
      const auto time = fs::last_write_time(at(game, name));
      write(game, name, content);
      fs::last_write_time(at(game, name), time);
    };
  };
  auto rename_over_keeping_time = [](std::string content) {
    return [content](const TempDir& game, const std::string& name) {
      write(game, name + ".new", content);
      fs::last_write_time(at(game, name + ".new"), fs::last_write_time(at(game, name)));
      fs::rename(at(game, name + ".new"), at(game, name));
    };
  };
  const Case cases[] = {
      {"unchanged", "good content", [](const TempDir&, const std::string&) {}, false},
      {"grown", "good content", [](const TempDir& g, const std::string& n) { write(g, n, "good content!"); }, true},
      {"same size, time set back", "good content", rewrite_keeping_time("evil content"), true},
      {"repaired, time set back", "evil content", rewrite_keeping_time(good), false},
      {"renamed over, same size and time", "good content", rename_over_keeping_time("evil content"), true},
      {"repaired by rename, same time", "evil content", rename_over_keeping_time(good), false},
      {"deleted", "good content", [](const TempDir& g, const std::string& n) { fs::remove(at(g, n)); }, true},
  };
  for (const Case& c : cases) {
    TempDir game;
    const std::string name = "data/a.pak";
    const std::vector<UpdateEntry> entries = {{name, md5(good), 0}};  // size 0: the stamps alone must tell
    write(game, name, c.recorded);
    ASSERT_EQ(cached_pass(entries, game).kept, 1u) << c.what;
    wait_for_change_clock_past(game, name);
    c.change(game, name);
    const CachedPass pass = cached_pass(entries, game);
    EXPECT_EQ(pass.result.to_download.size(), c.needs_download ? 1u : 0u) << c.what;
    EXPECT_EQ(pass.hits, std::string(c.what) == "unchanged" ? 1 : 0) << c.what;
    expect_same_as_full_hash(entries, game, pass.result, c.what);
  }
}

TEST(VerifyCache, DamagedOrForeignCachesAreIgnored) {
  TempDir game;
  write(game, "bad.pak", "bad!");
  const std::vector<UpdateEntry> entries = {{"bad.pak", md5("good"), 0}};
  const auto stamp = platform::file_stamp(game / "bad.pak");
  ASSERT_TRUE(stamp);
  // A cache that claims the damaged file is good: believed only when whole.
  const std::string lying = patch::verify_cache_text(Records{{"bad.pak", {*stamp, md5("good")}}});
  const std::string truthful = patch::verify_cache_text(Records{{"bad.pak", {*stamp, md5("bad!")}}});
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string version(quelvar::LAUNCHER_VERSION);
  struct Case {
    const char* what;
    std::string text;
    bool trusted;
  };
  const Case cases[] = {
      {"whole", lying, true},
      {"edited without its closing digest", replaced(truthful, md5("bad!"), md5("good")), false},
      {"truncated", lying.substr(0, lying.size() - 5), false},
      {"cut within a line", lying.substr(0, lying.find('\n') + 20), false},
      {"empty", "", false},
      {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false},
      {"another launcher version", resealed(replaced(lying, " " + version + " ", " " + version + ".1 ")), false},
      {"another format", resealed(replaced(lying, "quelvar-verify-cache 1", "quelvar-verify-cache 2")), false},
      {"another platform's stamps", resealed(replaced(lying, std::string(platform::FILE_STAMP_KIND), "other-stamps")),
       false},
      {"a number with a sign", resealed(replaced(lying, "\n" + std::to_string(stamp->size) + " ", "\n+4 ")), false},
      {"a short digest", resealed(replaced(lying, md5("good"), md5("good").substr(0, 31))), false},
  };
  for (const Case& c : cases) {
    quelvar::testing::write_file(at(game, quelvar::VERIFY_CACHE_FILE), c.text);
    const CachedPass pass = cached_pass(entries, game);
    EXPECT_EQ(pass.hits, c.trusted ? 1 : 0) << c.what;
    EXPECT_EQ(pass.result.to_download.size(), c.trusted ? 0u : 1u) << c.what;
  }

  // Larger than the ceiling: not even read.
  fs::remove(at(game, quelvar::VERIFY_CACHE_FILE));
  { std::ofstream(at(game, quelvar::VERIFY_CACHE_FILE)) << lying; }
  fs::resize_file(at(game, quelvar::VERIFY_CACHE_FILE), patch::VERIFY_CACHE_MAX_BYTES + 1);
  EXPECT_EQ(cached_pass(entries, game).hits, 0);
  // A folder in its place: ignored, and the pass still answers.
  fs::remove(at(game, quelvar::VERIFY_CACHE_FILE));
  fs::create_directory(at(game, quelvar::VERIFY_CACHE_FILE));
  EXPECT_EQ(cached_pass(entries, game).result.to_download.size(), 1u);
}

TEST(VerifyCache, RecentlyChangedFilesAreNotRecorded) {
  // A write within the clock tick after the reading could leave every stamp
  // as it was: a file changed shortly before it is read is not recorded.
  VerifyCache cache;
  platform::FileStamp stamp;
  const std::int64_t started = 100'000'000'000;
  stamp.changed_ns = started - patch::VERIFY_CACHE_SETTLE_NS;
  cache.record("recent.pak", stamp, md5("a"), started);
  EXPECT_EQ(cache.kept(), 0u);
  stamp.changed_ns = started - patch::VERIFY_CACHE_SETTLE_NS - 1;
  cache.record("settled.pak", stamp, md5("a"), started);
  EXPECT_EQ(cache.kept(), 1u);

  // Files written just now, with the real clock and settle time.
  TempDir game;
  write(game, "a.pak", "a");
  const std::vector<UpdateEntry> entries = {{"a.pak", md5("a"), 1}};
  EXPECT_EQ(cached_pass(entries, game, patch::VERIFY_CACHE_SETTLE_NS).kept, 0u);
  EXPECT_EQ(cached_pass(entries, game, patch::VERIFY_CACHE_SETTLE_NS).hits, 0);
}

TEST(VerifyCache, KeepsOnlyTheFilesOfTheCurrentList) {
  TempDir game;
  write(game, "a.pak", "a");
  write(game, "b.pak", "b");
  cached_pass({{"a.pak", md5("a"), 0}, {"b.pak", md5("b"), 0}}, game);
  const CachedPass pass = cached_pass({{"a.pak", md5("a"), 0}}, game);
  EXPECT_EQ(pass.hits, 1);
  const auto saved = patch::parse_verify_cache(quelvar::testing::read_file(at(game, quelvar::VERIFY_CACHE_FILE)));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 1u);
  EXPECT_TRUE(saved->count("a.pak"));
}

TEST(VerifyCache, ForgetDropsTheNamedFilesOnly) {
  TempDir game;
  write(game, "a.pak", "a");
  write(game, "sub/b.pak", "b");
  const std::vector<UpdateEntry> entries = {{"a.pak", md5("a"), 0}, {"Test_mainfold\\sub\\b.pak", md5("b"), 0}};
  ASSERT_EQ(cached_pass(entries, game).kept, 2u);
  patch::forget_cached(game.path(), {entries[1]});
  EXPECT_EQ(cached_pass(entries, game).hits, 1);
}

TEST(VerifyCache, TextReadsBackExactly) {
  platform::FileStamp extreme;
  extreme.size = std::numeric_limits<std::uint64_t>::max();
  extreme.modified_ns = std::numeric_limits<std::int64_t>::min();  // before 1970
  extreme.changed_ns = -1;
  extreme.volume = 1;
  extreme.id_high = std::numeric_limits<std::uint64_t>::max();
  extreme.id_low = 0;
  const Records records = {{"música/a b.pak", {extreme, md5("x")}}, {"c", {platform::FileStamp{}, md5("y")}}};
  const auto read = patch::parse_verify_cache(patch::verify_cache_text(records));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at("música/a b.pak").stamp, extreme);
  EXPECT_EQ(read->at("música/a b.pak").digest, md5("x"));
  EXPECT_EQ(read->at("c").digest, md5("y"));
  EXPECT_TRUE(patch::parse_verify_cache(patch::verify_cache_text({})));
}

TEST(VerifyCache, TheCacheFileIsNeverAGameFile) {
  for (const char* name : {"Quelvar.cache", "quelvar.CACHE", "sub/Quelvar.cache"})
    EXPECT_TRUE(patch::is_skipped_local_name(patch::local_name_of(name))) << name;
}

}  // namespace
