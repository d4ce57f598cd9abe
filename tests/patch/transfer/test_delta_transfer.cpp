// A changed big file built from the version in the game folder, against the
// reference server: only the chunks the old file lacks are fetched, and any
// fault on the way ends in the whole file, never in a failed one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <sstream>
#include <thread>

#include "patch/delta/chunk_index.h"
#include "patch/transfer/delta_transfer.h"
#include "patch/transfer/transfer.h"
#include "platform/crypto/digest.h"
#include "platform/files/game_folder.h"
#include "support/chunked_content.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::patch::ChunkDigester;
using quelvar::patch::ChunkIndexHeader;
using quelvar::patch::ChunkRecord;
using quelvar::patch::download_single;
using quelvar::patch::TransferResult;
using quelvar::patch::UpdateEntry;
using quelvar::platform::base64_encode;
using quelvar::platform::md5_hex;
using quelvar::testing::chunk_index_of;
using quelvar::testing::random_content;
using quelvar::testing::read_file;
using quelvar::testing::ReferenceServer;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// Past the size from which a file is built from its old version.
constexpr std::size_t SIZE = 5 << 20;

// A new version of `old`: `regions` places of `length` new bytes each,
// spread over the file; with `insert`, the bytes go in rather than over.
std::string edited(const std::string& old, int regions, std::size_t length, bool insert, unsigned seed) {
  std::string out = old;
  const std::string fresh = random_content(length * static_cast<std::size_t>(regions), seed);
  for (int r = regions - 1; r >= 0; --r) {
    const std::size_t at = old.size() / static_cast<std::size_t>(regions + 1) * static_cast<std::size_t>(r + 1);
    const std::string piece = fresh.substr(length * static_cast<std::size_t>(r), length);
    if (insert)
      out.insert(at, piece);
    else
      out.replace(at, length, piece);
  }
  return out;
}

struct Version {
  std::string name;  // under data/
  std::string old_content, new_content;
  std::uint64_t changed = 0;  // bytes of the new version not in the old
  int regions = 0;
  std::string index;  // what the server holds at the index's address; empty: none
};

// The body bytes the server sent for requests whose line holds `part`.
std::uint64_t bytes_sent(const std::string& log, const std::string& part, int* requests = nullptr) {
  std::uint64_t sum = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) == std::string::npos) continue;
    const std::size_t end = line.find("\" ", line.find("\"GET "));
    std::istringstream rest(line.substr(end + 2));
    int status = 0;
    std::uint64_t bytes = 0;
    rest >> status >> bytes;
    sum += bytes;
    if (requests) ++*requests;
  }
  return sum;
}

void put_u16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}

// The one-member ZIP archive publish wraps a file that begins with "PK" in,
// its member stored as it is: dl.php sends this in the file's place.
std::string stored_zip(const std::string& name, const std::string& data) {
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  auto fields = [&](std::string& out) {
    put_u16(out, 0);  // flags
    put_u16(out, 0);  // stored
    put_u16(out, 0);
    put_u16(out, 0x21);
    put_u32(out, crc);
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    put_u16(out, static_cast<unsigned>(name.size()));
    put_u16(out, 0);  // no extra field
  };
  std::string out = "PK\x03\x04";
  put_u16(out, 20);
  fields(out);
  out += name + data;
  const auto directory = static_cast<std::uint32_t>(out.size());
  out += "PK\x01\x02";
  put_u16(out, 20);
  put_u16(out, 20);
  fields(out);
  for (int i = 0; i < 4; ++i) put_u16(out, 0);  // comment, disk, attributes
  put_u32(out, 0);
  put_u32(out, 0);  // the local header's offset
  out += name;
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  out += "PK\x05\x06";
  for (unsigned v : {0u, 0u, 1u, 1u}) put_u16(out, v);
  put_u32(out, directory_size);
  put_u32(out, directory);
  put_u16(out, 0);
  return out;
}

std::string base_index_name(const std::string& md5) { return ".quelvar-chunks/" + md5; }

class Delta : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string base = random_content(SIZE, 1);
    const std::string archive = "PK" + random_content(SIZE - 2, 2);
    auto add = [](std::string name, std::string old_content, std::string new_content, std::uint64_t changed,
                  int regions) {
      Version v{std::move(name), std::move(old_content), std::move(new_content), changed, regions, {}};
      v.index = chunk_index_of(v.new_content, v.name.ends_with(".zip") ? 30 + v.name.size() : 0);
      versions().push_back(std::move(v));
    };
    // The cases of a patch: a few regions rewritten, a block inserted, small
    // changes in many places; and an archive the server sends wrapped.
    add("scattered.pak", base, edited(base, 10, 64 << 10, false, 11), 10 * (64 << 10), 10);
    add("inserted.pak", base, edited(base, 1, 1 << 20, true, 12), 1 << 20, 1);
    add("sprinkled.pak", base, edited(base, 20, SIZE / 100 / 20, false, 13), SIZE / 100, 20);
    // Big enough to be cut in two halves at once: as few bytes fetched.
    const std::string big = random_content(17 << 20, 3);
    add("big.pak", big, edited(big, 10, 64 << 10, false, 19), 10 * (64 << 10), 10);
    add("archive.zip", archive, edited(archive, 10, 64 << 10, false, 14), 10 * (64 << 10), 10);
    // Each way the path gives up: the whole file instead.
    // (Contents differ: an index's address is its file's MD5.)
    add("no-index.pak", base, edited(base, 10, 64 << 10, false, 15), 0, 0);
    versions().back().index.clear();
    add("other-index.pak", base, edited(base, 10, 64 << 10, false, 16), 0, 0);
    versions().back().index = chunk_index_of(base, 0);
    add("damaged-index.pak", base, edited(base, 10, 64 << 10, false, 17), 0, 0);
    versions().back().index.resize(versions().back().index.size() - 7);
    add("all-new.pak", base, random_content(SIZE, 20), 0, 0);
    add("wrong-digest.pak", base, edited(base, 10, 64 << 10, false, 18), 0, 0);
    {
      // One chunk's digest altered: its bytes, as fetched, do not match it.
      std::string& index = versions().back().index;
      index[index.size() - 20 * 40 + 10] ^= 1;
    }

    release_ = new TempDir();
    for (const Version& v : versions()) {
      write_file(util_path(*release_, "data/" + v.name), v.new_content);
      if (v.new_content.starts_with("PK"))
        write_file(util_path(*release_, ".quelvar-wrapped/data/" + v.name), stored_zip(v.name, v.new_content));
      if (!v.index.empty()) write_file(util_path(*release_, base_index_name(md5_hex(v.new_content))), v.index);
    }
    server_ = new ReferenceServer(release_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete release_;
    server_ = nullptr;
    release_ = nullptr;
  }

  static fs::path util_path(const TempDir& dir, const std::string& name) {
    return quelvar::util::to_path(dir.path()) / quelvar::util::to_path(name);
  }
  static std::vector<Version>& versions() {
    static std::vector<Version> all;
    return all;
  }
  static const Version& version(const std::string& name) {
    for (const Version& v : versions())
      if (v.name == name) return v;
    throw std::runtime_error("no version " + name);
  }

  // The game folder at the old version of `v`, then one transfer of its new one.
  TransferResult update(const Version& v) {
    write_file(util_path(game, "data/" + v.name), v.old_content);
    quelvar::patch::_reset_conn();
    log_start_ = server_->access_log().size();
    const UpdateEntry entry{"Test_mainfold\\data\\" + v.name, md5_hex(v.new_content),
                            static_cast<std::int64_t>(v.new_content.size())};
    return download_single(server_->server(), entry, game.path(), nullptr);
  }
  void expect_new_version(const Version& v) {
    EXPECT_TRUE(read_file(util_path(game, "data/" + v.name)) == v.new_content) << v.name;
    EXPECT_FALSE(fs::exists(util_path(game, "data/" + v.name + ".tmp"))) << v.name;
  }
  // The server's log since the last update() once it holds the requests of `v` that sum to `least`
  // body bytes: nginx writes a line after the answer went out, so the last
  // may come a moment after the client has it.
  std::string log_with(const Version& v, std::uint64_t least) {
    std::string log;
    for (int i = 0; i < 100; ++i) {
      log = server_->access_log().substr(log_start_);
      if (bytes_sent(log, file_in_log(v)) + bytes_sent(log, "chunks/" + md5_hex(v.new_content)) >= least) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
  }
  static std::string file_in_log(const Version& v) {
    return "dl.php?f=" + base64_encode("Test_mainfold/data/" + v.name) + "&";
  }

  static TempDir* release_;
  static ReferenceServer* server_;
  TempDir game;
  std::size_t log_start_ = 0;
};
TempDir* Delta::release_ = nullptr;
ReferenceServer* Delta::server_ = nullptr;

TEST_F(Delta, FetchesOnlyWhatTheOldVersionLacks) {
  for (const char* name : {"scattered.pak", "inserted.pak", "sprinkled.pak", "big.pak", "archive.zip"}) {
    const Version& v = version(name);
    const TransferResult result = update(v);
    ASSERT_TRUE(result.success) << name;
    expect_new_version(v);
    int requests = 0;
    const std::string log = log_with(v, static_cast<std::uint64_t>(result.delta_received));
    const std::uint64_t ranges = bytes_sent(log, file_in_log(v), &requests);
    const std::uint64_t index = bytes_sent(log, "chunks/" + md5_hex(v.new_content));
    EXPECT_EQ(index, v.index.size()) << name;
    // What was fetched: each changed region and about a chunk on either
    // side of it, in a few requests; the launcher counts it as the server does.
    EXPECT_GT(ranges, v.changed) << name;
    EXPECT_LE(ranges, v.changed + static_cast<std::uint64_t>(v.regions) * (96 << 10)) << name;
    EXPECT_LE(requests, v.regions + static_cast<int>(ranges / (256 << 10))) << name;
    EXPECT_EQ(result.delta_received, static_cast<std::int64_t>(ranges + index)) << name;
  }
}

TEST_F(Delta, AnyFaultOnTheWayTakesTheWholeFile) {
  for (const char* name : {"no-index.pak", "other-index.pak", "damaged-index.pak", "all-new.pak", "wrong-digest.pak"}) {
    const Version& v = version(name);
    const TransferResult result = update(v);
    ASSERT_TRUE(result.success) << name;
    expect_new_version(v);
    EXPECT_EQ(result.delta_received, -1) << name;
    // The whole file, once, after at most the ranges up to the fault.
    int requests = 0;
    const std::uint64_t sent = bytes_sent(log_with(v, v.new_content.size()), file_in_log(v), &requests);
    EXPECT_GE(sent, v.new_content.size()) << name;
    EXPECT_LE(sent, v.new_content.size() + (2 << 20)) << name;
  }
}

// Bounds on what delta builds hold: a slot each, and an old file not far
// beyond the listed size.

TEST_F(Delta, AtMostTwoBuildsRunAtOnceAndTheOthersWaitForASlot) {
  const std::vector<std::string> names = {"scattered.pak", "inserted.pak",  "sprinkled.pak",
                                          "archive.zip",   "scattered.pak", "inserted.pak"};
  std::vector<TempDir> folders(names.size());
  std::vector<TransferResult> results(names.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Version& v = version(names[i]);
    write_file(util_path(folders[i], "data/" + v.name), v.old_content);
    threads.emplace_back([&, i] {
      const Version& mine = version(names[i]);
      const UpdateEntry entry{"Test_mainfold\\data\\" + mine.name, md5_hex(mine.new_content),
                              static_cast<std::int64_t>(mine.new_content.size())};
      results[i] = download_single(server_->server(), entry, folders[i].path(), nullptr);
      quelvar::patch::_reset_conn();
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Version& v = version(names[i]);
    EXPECT_TRUE(results[i].success) << i;
    // Each waited for a slot rather than fetching the whole file.
    EXPECT_GE(results[i].delta_received, 0) << i;
    EXPECT_TRUE(read_file(util_path(folders[i], "data/" + v.name)) == v.new_content) << i;
  }
  EXPECT_GE(quelvar::patch::delta_builds_most_at_once(), 1u);
  EXPECT_LE(quelvar::patch::delta_builds_most_at_once(), quelvar::patch::DELTA_AT_ONCE);
}

TEST(DeltaWanted, AnOldFileFarLargerThanTheListedOneIsNotCut) {
  struct Case {
    const char* name;
    std::int64_t listed;
    std::uint64_t old_size;
    bool wanted;
  };
  constexpr std::uint64_t SLACK = quelvar::patch::DELTA_OLD_SLACK;
  const std::vector<Case> cases = {
      {"the same size", SIZE, SIZE, true},
      {"twice the listed size plus the slack", SIZE, 2 * SIZE + SLACK, true},
      {"a byte more", SIZE, 2 * SIZE + SLACK + 1, false},
      {"a huge listed size never wraps the bound", std::numeric_limits<std::int64_t>::max(), 3 * SLACK, true},
      {"an empty old file", SIZE, 0, false},
  };
  TempDir dir;
  quelvar::platform::GameFolder game(dir.path());
  for (const auto& c : cases) {
    // Sparse: the sizes cost no disk.
    write_file(dir / "data/old.pak", "");
    fs::resize_file(dir / "data/old.pak", c.old_size);
    const UpdateEntry entry{"Test_mainfold\\data\\old.pak", std::string(32, 'a'), c.listed};
    EXPECT_EQ(quelvar::patch::delta_wanted(game, "data/old.pak", entry), c.wanted) << c.name;
  }
}

TEST_F(Delta, AnOldFileFarLargerThanTheListedOneTakesTheWholeFile) {
  const Version& v = version("scattered.pak");
  write_file(util_path(game, "data/" + v.name), v.old_content);
  fs::resize_file(util_path(game, "data/" + v.name), 2 * SIZE + quelvar::patch::DELTA_OLD_SLACK + 1);
  quelvar::patch::_reset_conn();
  log_start_ = server_->access_log().size();
  const UpdateEntry entry{"Test_mainfold\\data\\" + v.name, md5_hex(v.new_content),
                          static_cast<std::int64_t>(v.new_content.size())};
  const TransferResult result = download_single(server_->server(), entry, game.path(), nullptr);
  ASSERT_TRUE(result.success);
  expect_new_version(v);
  EXPECT_EQ(result.delta_received, -1);
  EXPECT_EQ(log_with(v, v.new_content.size()).find("chunks/" + md5_hex(v.new_content)), std::string::npos);
}

}  // namespace
