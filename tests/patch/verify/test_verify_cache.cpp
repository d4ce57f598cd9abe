/*
 * Checks that remembering MD5 digests between passes never changes what a pass answers. A
 * VerifyCache is made for one game folder and one list, is asked and filled while the entries are
 * verified, and is then saved for the next pass to load. A recorded digest is used only while the
 * file's stamp (size, times, identity) is unchanged. The saved text lies in the user's folder,
 * names the game folder it belongs to and closes with an HMAC under the user's key. The tests
 * change files, stamps or that text between passes and compare the outcome with a full hash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "app/settings.h"
#include "patch/list/update_list.h"
#include "patch/verify/verify_cache.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "platform/user_state/user_state.h"
#include "support/private_user_state.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
namespace platform = quelvar::platform;
using patch::VerifyCache;
using quelvar::patch::UpdateEntry;
using quelvar::testing::TempDir;

namespace {

using Records = VerifyCache::Records;

// For the std::filesystem calls and streams, which need a real path; platform::file_stamp and the
// patch functions take the string form.
fs::path at(const TempDir& dir, std::string_view name) { return quelvar::util::to_path(dir / name); }
void write(const TempDir& dir, std::string_view name, std::string_view content) {
  quelvar::testing::write_file(at(dir, name), content);
}
std::string md5(std::string_view s) { return platform::md5_hex(s); }

// Passes here use several workers, so the order of to_download means nothing.
std::vector<std::string> sorted_names(const std::vector<UpdateEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.file);
  std::sort(out.begin(), out.end());
  return out;
}

// The game folder's cache in the user's folder, its identity and the key.
fs::path cache_file(const TempDir& game) { return quelvar::util::to_path(*patch::verify_cache_path(game.path())); }
std::string identity_of(const TempDir& game) { return *platform::folder_identity(game.path()); }
// The same key the cache seals its own file with, so a test can read a saved cache or write one
// that is accepted.
std::string user_key() { return platform::user_state_key(std::string(patch::VERIFY_CACHE_KEY_FILE)); }

// hits counts the digests taken from the records instead of being computed, kept the records the
// cache holds after the pass.
struct CachedPass {
  patch::VerifyResult result;
  std::int64_t hits = 0;
  std::size_t kept = 0;
};

// One pass through the folder's cache, as verify_entries_cached runs it, with
// the settle time of the test's choosing (0: brand-new files are recorded).
CachedPass cached_pass(const std::vector<UpdateEntry>& entries, const TempDir& game, std::int64_t settle_ns = 0) {
  // The cache lives only for this call, so the next pass knows just what save wrote to disk.
  VerifyCache cache(game.path(), entries);
  // Must be set before the pass, since files are recorded while it runs. With the real settle time
  // a test would have to wait before its fresh files were recorded.
  cache.settle_ns = settle_ns;
  CachedPass pass;
  // The list must be the one the cache was made with: record finds its entry by the position in
  // that list.
  pass.result = patch::verify_entries_with(entries, game.path(), &cache, nullptr, 4);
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
  // Rewrites a probe file in the same folder, so that it is stamped by the same file system, up to
  // 5000 times with 1 ms between tries. The probe stays behind, but it is in no list and no pass
  // looks at it.
  for (int i = 0; i < 5000; ++i) {
    write(dir, "clock-probe", "x");
    const auto probe = platform::file_stamp(dir / "clock-probe");
    if (probe && probe->changed_ns > stamp->changed_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // FAIL leaves only this helper. The calling test goes on, with the failure recorded.
  FAIL() << "the file clock does not move";
}

void expect_same_as_full_hash(const std::vector<UpdateEntry>& entries, const TempDir& game,
                              const patch::VerifyResult& cached, const std::string& what) {
  // The yardstick is a pass without a cache and with one worker. It reads the folder as it is now,
  // so call this before the files change again.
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
    // "damaged 5" is as long as "content 5", so only the digest tells them apart. A damaged file
    // is recorded too, with the digest it really has, and a hit on it must still ask for a
    // download.
    if (i % 7 != 0) write(game, name, i % 5 == 0 ? "damaged " + std::to_string(i) : content);
    // Entries with an odd i list no size, which leaves the decision to the digest.
    entries.push_back({"Test_mainfold\\" + name, md5(content), i % 2 ? 0 : static_cast<std::int64_t>(content.size())});
  }
  entries.push_back({"nodigest.pak", "", 0});  // presence alone decides; nothing to cache
  write(game, "nodigest.pak", "x");

  const CachedPass first = cached_pass(entries, game);
  EXPECT_EQ(first.hits, 0);
  // Multiples of 7 from 0 to 56 are the 9 missing files, so 51 records remain; nodigest.pak is
  // present but adds none.
  EXPECT_EQ(first.kept, 60u - 9u);  // every present file with a digest
  expect_same_as_full_hash(entries, game, first.result, "first pass");

  const auto written = platform::file_stamp(cache_file(game).string());
  ASSERT_TRUE(written);
  const CachedPass second = cached_pass(entries, game);
  EXPECT_EQ(second.hits, 51);
  expect_same_as_full_hash(entries, game, second.result, "second pass");
  // The cache file's own stamp is the same as before the second pass, so save did not rewrite it.
  EXPECT_EQ(platform::file_stamp(cache_file(game).string()), written);  // nothing new to write

  // Another order of the same list: the records are found by name.
  std::vector<UpdateEntry> reversed(entries.rbegin(), entries.rend());
  const CachedPass other_order = cached_pass(reversed, game);
  EXPECT_EQ(other_order.hits, 51);
  expect_same_as_full_hash(reversed, game, other_order.result, "list in another order");

  fs::remove(at(game, "d1/f1.pak"));
  // The record of the removed file goes, and the other 50 survive the rewrite, as the repeated
  // pass shows.
  EXPECT_EQ(cached_pass(entries, game).hits, 50);
  EXPECT_EQ(cached_pass(entries, game).hits, 50);
}

// The cases try to slip a new content past the stamp. "good content" and "evil content" both have
// 12 bytes and the write time is put back, so neither size nor write time gives the change away.
// The repaired cases run the other way: an outdated digest must not condemn a file that is good
// again.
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
      // Read before the write, which would replace it. Setting the write time back is itself a
      // change to the file, so it moves the change time forward.
      const auto time = fs::last_write_time(at(game, name));
      write(game, name, content);
      fs::last_write_time(at(game, name), time);
    };
  };
  auto rename_over_keeping_time = [](std::string content) {
    return [content](const TempDir& game, const std::string& name) {
      write(game, name + ".new", content);
      // The new file gets the old one's write time before it takes its place, so the name never
      // shows another write time. What differs is which file stands there and when it changed.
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
    // Without a record from the first pass, the missing hits below would prove nothing.
    ASSERT_EQ(cached_pass(entries, game).kept, 1u) << c.what;
    // Otherwise the change could fall into the same clock tick as the first write and leave the
    // change time as it was.
    wait_for_change_clock_past(game, name);
    c.change(game, name);
    const CachedPass pass = cached_pass(entries, game);
    EXPECT_EQ(pass.result.to_download.size(), c.needs_download ? 1u : 0u) << c.what;
    // Only the untouched file may take its digest from the cache; even a repaired one is hashed
    // again.
    EXPECT_EQ(pass.hits, std::string(c.what) == "unchanged" ? 1 : 0) << c.what;
    expect_same_as_full_hash(entries, game, pass.result, c.what);
  }
}

// The cache text earlier launchers kept in the game folder: no key, an MD5
// of the text as its last line.
std::string unkeyed_game_folder_cache(const std::string& name, const platform::FileStamp& s,
                                      const std::string& digest) {
  // A header line, one record line and the closing line. Since the closing MD5 needs no key,
  // whoever can write to the game folder can produce a valid one.
  std::string text = "quelvar-verify-cache 1 " + std::string(quelvar::LAUNCHER_VERSION) + " " +
                     std::string(platform::FILE_STAMP_KIND) + "\n";
  for (const auto value : {s.size, static_cast<std::uint64_t>(s.modified_ns), static_cast<std::uint64_t>(s.changed_ns),
                           s.volume, s.id_high, s.id_low})
    text += std::to_string(value) + " ";
  text += digest + " " + name + "\n";
  return text + "end " + md5(text) + "\n";
}

TEST(VerifyCache, AForgedRecordOfAChangedFileNeverSparesItsRepair) {
  // A large file with 9 bytes changed in place: same size, new stamps. Each
  // forger writes a record of the new stamps with the listed digest.
  TempDir game;
  const std::string name = "data/big.pak";
  std::string good(3'000'000, '\0');
  std::mt19937 random(7);
  for (char& c : good) c = static_cast<char>(random());
  write(game, name, good);
  const std::vector<UpdateEntry> entries = {{name, md5(good), static_cast<std::int64_t>(good.size())}};
  // Makes sure the cache works for this file, so that the refusals below come from the forgeries.
  ASSERT_EQ(cached_pass(entries, game).kept, 1u);
  wait_for_change_clock_past(game, name);
  {
    // Opened for reading and writing so that the file is not truncated: bytes 1500000 to 1500008
    // change and the size stays 3000000. The block closes the file before its new stamp is read.
    std::fstream file(at(game, name), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1'500'000);
    file.write("FORGED!!!", 9);
  }
  const auto changed = platform::file_stamp(game / name);
  ASSERT_TRUE(changed);
  const std::string local_name = patch::local_name_of(name);
  // The record lies about one thing only: the stamp is the file's real one, but the digest is the
  // listed one instead of that of the changed content.
  const Records forged = {{local_name, {*changed, md5(good)}}};
  const std::string body = patch::verify_cache_text(forged, identity_of(game), user_key());
  // The part the closing line vouches for. rfind is needed because a file name could contain "end
  // " as well.
  const std::string unsealed = body.substr(0, body.rfind("end "));

  struct Case {
    const char* what;
    std::function<void()> forge;
    bool believed;
  };
  const Case cases[] = {
      {"the old cache in the game folder",
       [&] { write(game, quelvar::VERIFY_CACHE_FILE, unkeyed_game_folder_cache(local_name, *changed, md5(good))); },
       false},
      {"the user's cache sealed with another key",
       [&] {
         quelvar::testing::write_file(cache_file(game),
                                      patch::verify_cache_text(forged, identity_of(game), platform::random_bytes(32)));
       },
       false},
      {"the user's cache sealed with an unkeyed digest",
       [&] {
         quelvar::testing::write_file(cache_file(game), unsealed + "end " + platform::sha256_hex(unsealed) + "\n");
       },
       false},
      {"the user's cache sealed with no key",
       [&] { quelvar::testing::write_file(cache_file(game), patch::verify_cache_text(forged, identity_of(game), "")); },
       false},
      // Whoever holds the user's key can make the cache say anything: what
      // the key keeps out is everything else.
      {"the user's cache sealed with the user's key", [&] { quelvar::testing::write_file(cache_file(game), body); },
       true},
  };
  for (const Case& c : cases) {
    // The pass of the previous case has saved a correct cache, which must not answer for this one.
    fs::remove(cache_file(game));
    c.forge();
    const CachedPass pass = cached_pass(entries, game);
    // The forgery sealed with the user's key is believed and the damage goes unnoticed. This shows
    // the forged record is sound in itself, so the same record in the cases before it fails for
    // its seal alone.
    EXPECT_EQ(pass.result.to_download.size(), c.believed ? 0u : 1u) << c.what;
    EXPECT_EQ(pass.hits, c.believed ? 1 : 0) << c.what;
    EXPECT_FALSE(fs::exists(at(game, quelvar::VERIFY_CACHE_FILE))) << c.what << ": the old cache is removed";
  }
}

TEST(VerifyCache, DamagedOrForeignCachesAreIgnored) {
  TempDir game;
  TempDir other_game;
  write(game, "bad.pak", "bad!");
  // Both contents have 4 bytes and no size is listed, so the digest alone decides. A believed lie
  // shows up as one hit and no download.
  const std::vector<UpdateEntry> entries = {{"bad.pak", md5("good"), 0}};
  const auto stamp = platform::file_stamp(game / "bad.pak");
  ASSERT_TRUE(stamp);
  const std::string identity = identity_of(game);
  const std::string key = user_key();
  // Lets an edited text pass the HMAC check, so that it has to be refused for the edit itself: its
  // version, format, stamp kind, number or digest.
  auto sealed = [&](const std::string& text) {  // the text's closing HMAC made right again
    const std::string body = text.substr(0, text.rfind("end "));
    std::string mac;
    for (unsigned char b : platform::hmac_sha256(key, body)) {
      static constexpr char HEX[] = "0123456789abcdef";
      // Two hex digits for each byte, high half first: 171 gives HEX[10] and HEX[11], "ab". The
      // unsigned type keeps the index from going negative.
      mac += HEX[b >> 4];
      mac += HEX[b & 15];
    }
    return body + "end " + mac + "\n";
  };
  // A cache that claims the damaged file is good: believed only when whole.
  const std::string lying = patch::verify_cache_text({{"bad.pak", {*stamp, md5("good")}}}, identity, key);
  // An honest cache for the edited case: swapping in the listed digest turns it into the lie while
  // the old HMAC stays.
  const std::string truthful = patch::verify_cache_text({{"bad.pak", {*stamp, md5("bad!")}}}, identity, key);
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
  // The first case proves that the lie is believed when nothing is wrong with the text, so the
  // others fail for what was done to them. The garbage is given its length of 16 because it
  // contains NUL bytes, at which a plain C string would end. The short digest has 31 digits
  // instead of 32.
  const Case cases[] = {
      {"whole", lying, true},
      {"edited without its closing HMAC", replaced(truthful, md5("bad!"), md5("good")), false},
      {"truncated", lying.substr(0, lying.size() - 5), false},
      {"cut within a line", lying.substr(0, lying.find("\nfolder ") + 30), false},
      {"empty", "", false},
      {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false},
      {"another launcher version", sealed(replaced(lying, " " + version + " ", " " + version + ".1 ")), false},
      {"another format", sealed(replaced(lying, "quelvar-verify-cache 2", "quelvar-verify-cache 3")), false},
      {"another platform's stamps", sealed(replaced(lying, std::string(platform::FILE_STAMP_KIND), "other-stamps")),
       false},
      {"another game folder's",
       patch::verify_cache_text({{"bad.pak", {*stamp, md5("good")}}}, identity_of(other_game), key), false},
      {"a number with a sign", sealed(replaced(lying, "\n" + std::to_string(stamp->size) + " ", "\n+4 ")), false},
      {"a short digest", sealed(replaced(lying, md5("good"), md5("good").substr(0, 31))), false},
  };
  for (const Case& c : cases) {
    // Also replaces the correct cache that the previous case's pass saved.
    quelvar::testing::write_file(cache_file(game), c.text);
    const CachedPass pass = cached_pass(entries, game);
    EXPECT_EQ(pass.hits, c.trusted ? 1 : 0) << c.what;
    EXPECT_EQ(pass.result.to_download.size(), c.trusted ? 0u : 1u) << c.what;
  }

  // Larger than the ceiling: not even read.
  fs::remove(cache_file(game));
  { std::ofstream(cache_file(game)) << lying; }
  // One byte above the limit. The start is still the whole lying text, with NUL bytes behind it.
  fs::resize_file(cache_file(game), patch::VERIFY_CACHE_MAX_BYTES + 1);
  EXPECT_EQ(cached_pass(entries, game).hits, 0);
  // A folder in its place: ignored, and the pass still answers.
  fs::remove(cache_file(game));
  fs::create_directory(cache_file(game));
  // save cannot replace the folder with its file either, and that must not turn the pass into an
  // error.
  EXPECT_EQ(cached_pass(entries, game).result.to_download.size(), 1u);
  // The cache lies outside the game folder, so removing the temporary folders would leave this one
  // behind.
  fs::remove(cache_file(game));
}

TEST(VerifyCache, TimesUnsetOrAheadOfTheClockVouchForNothing) {
  // Any time well above 0 will do: the offsets below stay in the past without looking like an
  // unset time.
  const std::int64_t now = 100'000'000'000'000;
  platform::FileStamp fine;
  fine.modified_ns = now - 5;
  fine.changed_ns = now - 5;
  // Each case differs from the good stamp only in what its lambda changes.
  auto with = [&](std::function<void(platform::FileStamp&)> change) {
    platform::FileStamp s = fine;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    platform::FileStamp stamp;
    bool trusted;
  };
  const Case cases[] = {
      {"both times past", fine, true},
      {"change time unset", with([](auto& s) { s.changed_ns = 0; }), false},
      {"write time unset", with([](auto& s) { s.modified_ns = 0; }), false},
      {"change time ahead", with([&](auto& s) { s.changed_ns = now + 1; }), false},
      {"write time ahead", with([&](auto& s) { s.modified_ns = now + 1; }), false},
      // A USN only the file system advances says it all.
      {"write time ahead, with a USN", with([&](auto& s) { s.modified_ns = now + 1, s.usn = 42; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(patch::stamp_is_trusted(c.stamp, now), c.trusted) << c.what;

  // A real file whose write time was set a day ahead is hashed every time.
  TempDir game;
  write(game, "a.pak", "a");
  fs::last_write_time(at(game, "a.pak"), fs::file_time_type::clock::now() + std::chrono::hours(24));
  const std::vector<UpdateEntry> entries = {{"a.pak", md5("a"), 1}};
  // The settle time is 0 in these passes, so it is the write time ahead of the clock, not a recent
  // change, that keeps the file out. With nothing recorded, the next pass finds no hit although
  // the file is untouched.
  EXPECT_EQ(cached_pass(entries, game).kept, 0u);
  EXPECT_EQ(cached_pass(entries, game).hits, 0);
}

TEST(VerifyCache, RecentlyChangedFilesAreNotRecorded) {
  // A write within the clock tick after the reading could leave every stamp
  // as it was: a file changed shortly before it is read is not recorded.
  TempDir game;
  const std::vector<UpdateEntry> two = {{"recent.pak", md5("a"), 0}, {"settled.pak", md5("a"), 0}};
  VerifyCache cache(game.path(), two);
  platform::FileStamp stamp;
  const std::int64_t started = 100'000'000'000;
  // Changed exactly the settle time before the reading began: still too recent. One nanosecond
  // earlier, as below, is enough, so the limit itself is excluded.
  stamp.modified_ns = stamp.changed_ns = started - patch::VERIFY_CACHE_SETTLE_NS;
  // The first argument is the position in the list given to the constructor, here recent.pak; no
  // file has to exist for this.
  cache.record(0, stamp, md5("a"), started);
  EXPECT_EQ(cache.kept(), 0u);
  stamp.modified_ns = stamp.changed_ns = started - patch::VERIFY_CACHE_SETTLE_NS - 1;
  cache.record(1, stamp, md5("a"), started);
  EXPECT_EQ(cache.kept(), 1u);

  // Files written just now, with the real clock and settle time.
  write(game, "a.pak", "a");
  const std::vector<UpdateEntry> entries = {{"a.pak", md5("a"), 1}};
  EXPECT_EQ(cached_pass(entries, game, patch::VERIFY_CACHE_SETTLE_NS).kept, 0u);
  // The file has not changed since the pass before, but that pass left no record of it.
  EXPECT_EQ(cached_pass(entries, game, patch::VERIFY_CACHE_SETTLE_NS).hits, 0);
}

TEST(VerifyCache, KeepsOnlyTheFilesOfTheCurrentListInItsOrder) {
  TempDir game;
  for (const char* name : {"a.pak", "b.pak", "c.pak"}) write(game, name, name);
  // Records three files; the next pass lists only two of them, in another order.
  cached_pass({{"a.pak", md5("a.pak"), 0}, {"b.pak", md5("b.pak"), 0}, {"c.pak", md5("c.pak"), 0}}, game);
  // b.pak is still in the folder, but as it is no longer listed, its record is dropped when the
  // cache is saved.
  const CachedPass pass = cached_pass({{"c.pak", md5("c.pak"), 0}, {"a.pak", md5("a.pak"), 0}}, game);
  EXPECT_EQ(pass.hits, 2);
  // Reads the saved file itself, since the hits would not show the order or a leftover record.
  const auto saved =
      patch::parse_verify_cache(quelvar::testing::read_file(cache_file(game)), identity_of(game), user_key());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ(saved->at(0).first, "c.pak");
  EXPECT_EQ(saved->at(1).first, "a.pak");
}

TEST(VerifyCache, ForgetDropsTheNamedFilesOnly) {
  TempDir game;
  write(game, "a.pak", "a");
  write(game, "sub/b.pak", "b");
  const std::vector<UpdateEntry> entries = {{"a.pak", md5("a"), 0}, {"Test_mainfold\\sub\\b.pak", md5("b"), 0}};
  ASSERT_EQ(cached_pass(entries, game).kept, 2u);
  // Works on the saved cache, with no VerifyCache at hand. The entry is named as in the list, with
  // prefix and backslashes, and still finds the record of sub/b.pak.
  patch::forget_cached(game.path(), {entries[1]});
  // a.pak keeps its record, while b.pak is hashed again although it has not changed.
  EXPECT_EQ(cached_pass(entries, game).hits, 1);
}

TEST(VerifyCache, TextReadsBackExactly) {
  // The ends of the number ranges: size and id_high need all 64 unsigned bits, and the times may
  // be negative. A reader that used one signed type for every field would lose some of them.
  platform::FileStamp extreme;
  extreme.size = std::numeric_limits<std::uint64_t>::max();
  extreme.modified_ns = std::numeric_limits<std::int64_t>::min();  // before 1970
  extreme.changed_ns = -1;
  extreme.volume = 1;
  extreme.id_high = std::numeric_limits<std::uint64_t>::max();
  extreme.id_low = 0;
  extreme.usn = std::numeric_limits<std::int64_t>::max();
  // The blank and the accented letter belong to the name and must not end or alter it. The folder
  // identity has blanks of its own.
  const Records records = {{"música/a b.pak", {extreme, md5("x")}}, {"c", {platform::FileStamp{}, md5("y")}}};
  const std::string key = platform::random_bytes(32);
  const auto read = patch::parse_verify_cache(patch::verify_cache_text(records, "linux 1 2", key), "linux 1 2", key);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at(0).first, "música/a b.pak");
  EXPECT_EQ(read->at(0).second.stamp, extreme);
  EXPECT_EQ(read->at(0).second.digest, md5("x"));
  EXPECT_EQ(read->at(1).second.digest, md5("y"));
  // A cache without records is still a valid one, unlike a text that is refused.
  EXPECT_TRUE(patch::parse_verify_cache(patch::verify_cache_text({}, "linux 1 2", key), "linux 1 2", key));
}

// Neither letter case nor a folder in front makes a difference. Passes remove the old cache from
// the game folder, so a list must not be able to bring it in as a game file.
TEST(VerifyCache, TheOldCacheFileIsNeverAGameFile) {
  for (const char* name : {"Quelvar.cache", "quelvar.CACHE", "sub/Quelvar.cache"})
    EXPECT_TRUE(patch::is_skipped_local_name(patch::local_name_of(name))) << name;
}

}  // namespace
