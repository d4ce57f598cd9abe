// quelvar-patch publish --key and sign-release, run as the real program on
// real files: the statement they write is the one the launcher verifies.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "patch/trust/release_statement.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
namespace platform = quelvar::platform;
using quelvar::testing::read_file;
using quelvar::testing::run_command;
using quelvar::testing::shell_quote;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

constexpr std::int64_t DAY = 86400;

using quelvar::testing::tool;
using quelvar::testing::ToolRun;

// A release folder with one file and a key made by keygen.
struct Release {
  TempDir tmp;
  const std::string dir = tmp / "release";
  const std::string key = tmp / "release.key";
  Release() {
    write_file(fs::path(dir) / "data/a.pak", "alpha");
    const ToolRun keygen = tool("keygen " + shell_quote(key));
    if (keygen.status != 0) throw std::runtime_error(keygen.output);
  }
  std::string public_key() const { return platform::ed25519_public_of(read_file(key)); }
  std::string in(const std::string& name) const { return read_file(fs::path(dir) / name); }
  patch::SignedStatement statement() const {
    const auto parsed = patch::parse_statement_file(in("UpdateList.sig"));
    if (!parsed) throw std::runtime_error("UpdateList.sig does not parse:\n" + in("UpdateList.sig"));
    return *parsed;
  }
};

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST(PublishWithKey, WritesAStatementOfTheListAndVersionThatTheKeyVerifies) {
  Release r;
  const std::int64_t before = now_seconds();
  const ToolRun run = tool("publish " + shell_quote(r.dir) + " --version 1.07 --key " + shell_quote(r.key));
  ASSERT_EQ(run.status, 0) << run.output;
  const patch::SignedStatement s = r.statement();
  EXPECT_TRUE(patch::signature_holds(s, r.public_key()));
  EXPECT_EQ(s.statement.version, "1.07");
  EXPECT_EQ(s.statement.update_list_sha256, platform::sha256_hex(r.in("UpdateList.dat")));
  EXPECT_EQ(s.statement.version_sha256, platform::sha256_hex(r.in("version.dat")));
  EXPECT_GE(s.statement.published, before);
  EXPECT_EQ(s.statement.expires - s.statement.published, 365 * DAY);
  EXPECT_NE(run.output.find("RELEASE_PUBLIC_KEY=" + platform::base64_encode(r.public_key())), std::string::npos)
      << run.output;

  // Published again, the statement beside the list is not listed.
  ASSERT_EQ(tool("publish " + shell_quote(r.dir) + " --version 1.07 --key " + shell_quote(r.key)).status, 0);
  EXPECT_EQ(r.in("UpdateList.dat").find("UpdateList.sig"), std::string::npos) << r.in("UpdateList.dat");
  EXPECT_TRUE(patch::signature_holds(r.statement(), r.public_key()));
}

TEST(SignRelease, SignsTheReleaseAsItStandsWithTheTimesAsked) {
  Release r;
  ASSERT_EQ(tool("publish " + shell_quote(r.dir) + " --version 1.07").status, 0);
  EXPECT_FALSE(fs::exists(fs::path(r.dir) / "UpdateList.sig"));
  write_file(fs::path(r.dir) / "version.dat", "version=2.00\r\n");
  const ToolRun run = tool("sign-release " + shell_quote(r.dir) + " --key " + shell_quote(r.key) +
                           " --published 2026-12-17T10:00:00Z --expires-days 7");
  ASSERT_EQ(run.status, 0) << run.output;
  const patch::SignedStatement s = r.statement();
  EXPECT_TRUE(patch::signature_holds(s, r.public_key()));
  EXPECT_EQ(s.statement.version, "2.00");
  EXPECT_EQ(s.statement.version_sha256, platform::sha256_hex("version=2.00\r\n"));
  EXPECT_EQ(s.statement.update_list_sha256, platform::sha256_hex(r.in("UpdateList.dat")));
  EXPECT_EQ(patch::utc_text(s.statement.published), "2026-12-17T10:00:00Z");
  EXPECT_EQ(patch::utc_text(s.statement.expires), "2026-12-24T10:00:00Z");

  // Re-signed later, the statement is replaced; the release is untouched.
  const std::string list = r.in("UpdateList.dat");
  ASSERT_EQ(tool("sign-release " + shell_quote(r.dir) + " --key " + shell_quote(r.key) +
                 " --published 2026-12-20T10:00:00Z --expires 2027-01-20T10:00:00Z --allow-future")
                .status,
            0);
  EXPECT_EQ(patch::utc_text(r.statement().statement.published), "2026-12-20T10:00:00Z");
  EXPECT_EQ(patch::utc_text(r.statement().statement.expires), "2027-01-20T10:00:00Z");
  EXPECT_EQ(r.in("UpdateList.dat"), list);
}

TEST(SignRelease, RefusesBadUsageAndAMissingRelease) {
  Release r;
  ASSERT_EQ(tool("publish " + shell_quote(r.dir) + " --version 1.07").status, 0);
  const std::string dir = shell_quote(r.dir), key = " --key " + shell_quote(r.key);
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"sign-release " + dir, 2},
      {"sign-release" + key, 2},
      {"sign-release " + dir + key + " --expires-days 0", 2},
      {"sign-release " + dir + key + " --expires-days 3651", 2},
      {"sign-release " + dir + key + " --expires-days 7 --expires 2030-01-01T00:00:00Z", 2},
      {"sign-release " + dir + key + " --published 2026-12-17", 2},
      // Two hours ahead of the clock, whether sign-release or publish signs it.
      {"sign-release " + dir + key + " --published " + patch::utc_text(now_seconds() + 7200), 2},
      {"publish " + dir + " --version 1.07" + key + " --published " + patch::utc_text(now_seconds() + 7200), 2},
      {"sign-release " + dir + key + " --published 2026-12-17T10:00:00Z --expires 2026-12-17T10:00:00Z", 2},
      {"publish " + dir + " --version 1.07 --expires-days 7", 2},
      {"sign-release " + shell_quote(r.tmp / "no-such-release") + key, 1},
      {"sign-release " + dir + " --key " + shell_quote(r.tmp / "no-such.key"), 1},
  };
  for (const Case& c : cases) {
    const ToolRun run = tool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
  }
  EXPECT_FALSE(fs::exists(fs::path(r.dir) / "UpdateList.sig"));
}

TEST(PublishWithoutKey, WarnsThatTheOldStatementNoLongerFits) {
  Release r;
  ASSERT_EQ(tool("publish " + shell_quote(r.dir) + " --version 1.07 --key " + shell_quote(r.key)).status, 0);
  write_file(fs::path(r.dir) / "data/b.pak", "beta");
  const ToolRun run = tool("publish " + shell_quote(r.dir) + " --version 1.08");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("signs the previous release"), std::string::npos) << run.output;
  EXPECT_NE(r.statement().statement.update_list_sha256, platform::sha256_hex(r.in("UpdateList.dat")));
}
