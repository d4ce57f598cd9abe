// Transfers into a full disk, on a small real file system (a tmpfs the test
// mounts; skipped without root): one request, never another attempt, and
// nothing left behind, a kept part and its record included.
#include <gtest/gtest.h>

#include "patch/transfer/resume.h"
#include "patch/transfer/transfer.h"
#include "platform/crypto/digest.h"
#include "support/fault_server.h"
#include "support/small_disk.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quelvar::patch::UpdateEntry;
using quelvar::testing::FaultServer;
using quelvar::testing::SmallDisk;

namespace {

std::string b64(const std::string& s) { return quelvar::platform::base64_encode(s); }

}  // namespace

TEST(FullDiskTransfer, EachKindOfAnswerFailsOnceAsDiskFullAndLeavesNothing) {
  SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const std::string big(64 << 10, 'z');  // compresses to little: only the written content fills the disk
  const std::string kept_content = [] {
    std::string s((1 << 20) + 4096, '\0');  // worth resuming
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
  }();
  struct Case {
    const char* name;
    json served;
    const std::string& content;
  };
  const std::vector<Case> cases = {
      {"plain.bin", {{"mode", "plain"}, {"content", b64(big)}}, big},
      {"gzip.bin", {{"mode", "gzip"}, {"content", b64(big)}}, big},
      {"zip.bin", {{"mode", "zip"}, {"members", json::array({json::array({"zip.bin", b64(big)})})}}, big},
      // A part an earlier run kept, with its record: the rest is asked for
      // and cannot be written.
      {"kept.bin", {{"mode", "resumable"}, {"content", b64(kept_content)}}, kept_content},
  };
  json files = json::object();
  for (const auto& c : cases) files[c.name] = c.served;
  FaultServer server({{"files", files}, {"static", json::object()}});

  const std::string kept_tmp = disk / "kept.bin.tmp";
  const UpdateEntry kept_entry{"kept.bin", quelvar::platform::md5_hex(kept_content),
                               static_cast<std::int64_t>(kept_content.size())};
  {
    quelvar::platform::GameFolder folder(disk.path());
    quelvar::patch::write_resume_record(folder, "kept.bin.tmp", kept_entry,
                                        "\"" + quelvar::platform::md5_hex(kept_content).substr(0, 16) + "\"");
  }
  quelvar::testing::write_file(kept_tmp, kept_content.substr(0, 512 << 10));
  disk.fill();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateEntry entry{c.name, quelvar::platform::md5_hex(c.content), static_cast<std::int64_t>(c.content.size())};
    quelvar::patch::_reset_conn();
    const auto result = quelvar::patch::download_single(server.server(), entry, disk.path(), nullptr);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.disk_full);
    EXPECT_EQ(server.stats().value(c.name, 0), 1) << "asked for again";
    EXPECT_FALSE(fs::exists(disk / c.name));
    EXPECT_FALSE(fs::exists(disk / (std::string(c.name) + ".tmp")));
    EXPECT_FALSE(fs::exists(quelvar::patch::resume_record_path(disk / (std::string(c.name) + ".tmp"))));
  }
  // The kept part was taken up: the one request asked for its rest.
  const json requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["range"], "bytes=" + std::to_string(512 << 10) + "-");
  EXPECT_EQ(requests[0]["status"], 206);
  quelvar::patch::_reset_conn();
}
