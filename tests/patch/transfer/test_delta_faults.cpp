// A changed big file built from its old version, against servers that get
// ranges wrong, and across a launcher killed mid-way: the file always ends
// up whole and right, the old one untouched until then.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "patch/delta/chunk_index.h"
#include "patch/transfer/transfer.h"
#include "platform/crypto/digest.h"
#include "support/chunked_content.h"
#include "support/console_update.h"
#include "support/fault_server.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quelvar::patch::download_single;
using quelvar::patch::TransferResult;
using quelvar::patch::UpdateEntry;
using quelvar::platform::base64_encode;
using quelvar::platform::md5_hex;
using quelvar::testing::chunk_index_of;
using quelvar::testing::FaultServer;
using quelvar::testing::random_content;
using quelvar::testing::read_file;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

constexpr std::size_t SIZE = 6 << 20;

// The old version, and the new one with 64 KiB rewritten in 6 places.
const std::string OLD = random_content(SIZE, 1);
const std::string NEW = [] {
  std::string bytes = OLD;
  const std::string fresh = random_content(6 << 16, 2);
  for (std::size_t r = 0; r < 6; ++r) bytes.replace(SIZE / 7 * (r + 1), 1 << 16, fresh.substr(r << 16, 1 << 16));
  return bytes;
}();
const std::string MD5 = md5_hex(NEW);

class DeltaFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    content_ = new TempDir();
    const fs::path file = fs::path(content_->path()) / "new.pak";
    write_file(file, NEW);
    auto served = [&](json options) {
      options["mode"] = "resumable";
      options["path"] = file.string();
      return options;
    };
    json files = {{"ignoring", served({{"ignore_range", true}})},
                  {"corrupt", served({{"corrupt_ranges", true}})},
                  {"stalled", served({{"stall_ranges", true}})},
                  {"kept", served({{"breaks", 3}})}};
    const std::string list = "[FILES]\nstalled " + std::to_string(SIZE) + " " + MD5 + "\n";
    json statics = {{"version.dat", base64_encode("1.0\n")},
                    {"UpdateList.dat", base64_encode(list)},
                    {"chunks/" + MD5, base64_encode(chunk_index_of(NEW))}};
    server_ = new FaultServer({{"files", files}, {"static", statics}});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete content_;
  }

  static std::vector<json> requests_for(const std::string& name) {
    std::vector<json> seen;
    for (const json& r : server_->requests())
      if (r["name"] == name) seen.push_back(r);
    return seen;
  }

  TransferResult fetch(const std::string& name) {
    quelvar::patch::_reset_conn();
    return download_single(server_->server(), UpdateEntry{name, MD5, SIZE}, game.path(), nullptr);
  }
  std::string path(const std::string& name) const { return (fs::path(game.path()) / name).string(); }

  static TempDir* content_;
  static FaultServer* server_;
  TempDir game;
};
TempDir* DeltaFaults::content_ = nullptr;
FaultServer* DeltaFaults::server_ = nullptr;

TEST_F(DeltaFaults, RangesAnsweredWronglyEndInTheWholeFile) {
  for (const char* name : {"ignoring", "corrupt"}) {
    SCOPED_TRACE(name);
    write_file(path(name), OLD);
    const TransferResult result = fetch(name);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.delta_received, -1);
    EXPECT_TRUE(read_file(path(name)) == NEW);
    EXPECT_FALSE(fs::exists(path(name) + ".tmp"));
    // Ranges first; the last request is for the whole file.
    const auto seen = requests_for(name);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(seen.front()["range"], "");
    EXPECT_EQ(seen.back()["range"], "");
    EXPECT_EQ(seen.back()["status"], 200);
  }
}

TEST_F(DeltaFaults, ARunKilledMidWayIsRepairedByTheNext) {
  // A launcher updating the folder is killed while a range is half-way in.
  write_file(path("stalled"), OLD);
  const std::string host = server_->server().host, ca = server_->ca_file().string(), dir = game.path();
  const pid_t launcher = quelvar::testing::start_console_update(dir, host, ca);
  bool in_range = false;
  for (int i = 0; i < 600 && !in_range; ++i) {
    for (const json& r : requests_for("stalled")) in_range = in_range || r["status"] == 206;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(launcher, SIGKILL);
  waitpid(launcher, nullptr, 0);
  ASSERT_TRUE(in_range);
  EXPECT_TRUE(fs::exists(path("stalled.tmp")));
  EXPECT_TRUE(read_file(path("stalled")) == OLD);

  // The next run builds it from the old file again and says how much it fetched.
  using quelvar::testing::shell_quote;
  std::string output;
  EXPECT_EQ(
      quelvar::testing::run_command(shell_quote(quelvar::testing::console_path()) + " --game-dir " + shell_quote(dir) +
                                        " --host " + host + " --ca-file " + shell_quote(ca) + " update",
                                    output),
      0)
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("✓ stalled \\([0-9]+\\.[0-9] MB de 6\\.0 MB\\)"))) << output;
  EXPECT_TRUE(read_file(path("stalled")) == NEW);
  EXPECT_FALSE(fs::exists(path("stalled") + ".tmp"));
  EXPECT_FALSE(fs::exists(path("stalled") + ".tmp.resume"));
}

TEST_F(DeltaFaults, APartKeptFromAWholeTransferIsGoneOnWith) {
  // Every whole transfer breaks off (there is no old file then) and leaves
  // the first 7/8 of the file; with the old version back in place, only what
  // follows the part is built, here all of it from the old file.
  EXPECT_FALSE(fetch("kept").success);
  ASSERT_TRUE(fs::exists(path("kept.tmp")));
  ASSERT_EQ(requests_for("kept").size(), 3u);
  write_file(path("kept"), OLD);
  const TransferResult result = fetch("kept");
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.delta_received, static_cast<std::int64_t>(chunk_index_of(NEW).size()));
  EXPECT_EQ(requests_for("kept").size(), 3u);
  EXPECT_TRUE(read_file(path("kept")) == NEW);
  EXPECT_FALSE(fs::exists(path("kept.tmp")));
  EXPECT_FALSE(fs::exists(path("kept.tmp.resume")));
}

}  // namespace
