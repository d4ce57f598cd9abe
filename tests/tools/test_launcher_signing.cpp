// quelvar-patch keygen, sign and publish-launcher, run as the real program
// on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "selfupdate/self_update.h"
#include "support/executable_head.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::testing::elf_head;
using quelvar::testing::pe_head;
using quelvar::testing::read_file;
using quelvar::testing::run_command;
using quelvar::testing::shell_quote;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

using Result = quelvar::testing::ToolRun;
using quelvar::testing::tool;

// The raw key of the output's "SELFUPDATE_PUBLIC_KEY=" line; empty if none.
std::string printed_key(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view PREFIX = "SELFUPDATE_PUBLIC_KEY=";
    if (line.starts_with(PREFIX)) return platform::base64_decode(line.substr(PREFIX.size())).value_or("");
  }
  return {};
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 random(seed);
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

unsigned mode_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A key made by the tool: its file and the public key it printed.
struct Key {
  std::string path, public_key;
};

Key keygen(const TempDir& dir) {
  Key key{dir / "launcher.key", ""};
  const Result run = tool("keygen " + shell_quote(key.path));
  EXPECT_EQ(run.status, 0) << run.output;
  key.public_key = printed_key(run.output);
  return key;
}

// `quelvar-patch publish-launcher RELEASE --version V --key KEY --exe EXE EXTRA`.
Result publish_launcher(const std::string& release, const std::string& version, const Key& key, const std::string& exe,
                        const std::string& extra = "") {
  return tool("publish-launcher " + shell_quote(release) + " --version " + version + " --key " + shell_quote(key.path) +
              " --exe " + shell_quote(exe) + extra);
}

// A launcher executable's bytes as the build leaves them: its headers
// (support/executable_head.h), then its version mark among other bytes.
std::string launcher_bytes(std::string_view head, std::string_view built_as, unsigned seed) {
  return std::string(head) + random_bytes(3000, seed) + "QUELVAR-LAUNCHER-VERSION=" + std::string(built_as) +
         std::string(1, '\0') + random_bytes(2000, seed + 1);
}

// True when `sig_path` holds one line, the Base64 of `public_key`'s
// signature of `file_path`'s bytes as launcher `version`: today's ".sig"
// text, or with `platform` the ".sig2" text for that platform.
::testing::AssertionResult signature_verifies(const std::string& sig_path, const std::string& file_path,
                                              const std::string& public_key, const std::string& version,
                                              std::string_view platform = {}) {
  const std::string text = read_file(sig_path);
  if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1)
    return ::testing::AssertionFailure() << sig_path << " is not one line: " << text;
  const auto signature = platform::base64_decode(std::string_view(text).substr(0, text.size() - 1));
  if (!signature || signature->size() != 64)
    return ::testing::AssertionFailure() << sig_path << " is not the Base64 of 64 bytes: " << text;
  platform::Sha512 digest;
  digest.update(read_file(file_path));
  const std::string message = platform.empty()
                                  ? quelvar::selfupdate::signed_message(version, digest.digest())
                                  : quelvar::selfupdate::platform_signed_message(platform, version, digest.digest());
  if (!platform::ed25519_verify(public_key, message, *signature))
    return ::testing::AssertionFailure() << sig_path << " does not verify " << file_path << " as " << version;
  return ::testing::AssertionSuccess();
}

TEST(Keygen, KeyFileIsOwnerOnlyWhateverTheUmask) {
  for (const char* umask : {"000", "022", "277"}) {
    TempDir dir;
    const Result run = tool("keygen " + shell_quote(dir / "k.pem"), std::string("umask ") + umask + "; ");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(mode_of(dir / "k.pem"), 0600u) << "umask " << umask;
  }
}

TEST(Keygen, PrintsThePublicKeyOfTheKeyFile) {
  TempDir dir;
  const Key key = keygen(dir);
  const std::string pem = read_file(key.path);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS#8 PEM";
  ASSERT_EQ(key.public_key.size(), 32u);
  EXPECT_EQ(key.public_key, platform::ed25519_public_of(pem));
}

TEST(Keygen, NeverPrintsThePrivateKey) {
  TempDir dir;
  const std::string path = dir / "k.pem";
  const Result run = tool("keygen " + shell_quote(path));
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("-----")) {
      EXPECT_EQ(run.output.find(line), std::string::npos) << run.output;
    }
  EXPECT_EQ(run.output.find("PRIVATE KEY-----"), std::string::npos) << run.output;
}

TEST(Keygen, RefusesToReplaceAnythingOfThatName) {
  struct Case {
    const char* name;
    bool dangling_link;
  };
  for (const Case c : {Case{"an existing key", false}, Case{"a link to a missing file", true}}) {
    TempDir dir;
    const std::string path = dir / "k.pem";
    if (c.dangling_link)
      fs::create_symlink(dir / "elsewhere.pem", path);
    else
      write_file(path, "the operator's only key");
    const Result run = tool("keygen " + shell_quote(path));
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
    EXPECT_EQ(printed_key(run.output), "") << c.name;
    if (c.dangling_link) {
      EXPECT_FALSE(fs::exists(dir / "elsewhere.pem")) << c.name;
    } else {
      EXPECT_EQ(read_file(path), "the operator's only key") << c.name;
    }
  }
}

TEST(Sign, EachSignatureVerifiesAgainstThePrintedKeyForTheGivenVersion) {
  TempDir dir;
  const Key key = keygen(dir);
  struct File {
    std::string name, content;
    const char* platform;
  };
  const std::vector<File> files = {
      {"Quelvar-linux", launcher_bytes(elf_head(), "4.1", 1) + random_bytes(200'000, 9), "linux-x86_64"},
      {"a launcher with blanks.exe", launcher_bytes(pe_head(), "4.1", 2), "windows-x86_64"},
  };
  // The old ".sig" binds no platform: written only when asked for.
  for (const bool legacy : {false, true}) {
    std::string args = "sign " + shell_quote(key.path) + " --version 4.1" + (legacy ? " --legacy-sig" : "");
    for (const File& f : files) {
      write_file(dir / f.name, f.content);
      fs::remove(dir / (f.name + ".sig"));
      args += " " + shell_quote(dir / f.name);
    }
    const Result run = tool(args);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(printed_key(run.output), key.public_key);
    for (const File& f : files) {
      const std::string exe = dir / f.name;
      EXPECT_EQ(fs::exists(exe + ".sig"), legacy) << f.name;
      if (legacy) {
        EXPECT_TRUE(signature_verifies(exe + ".sig", exe, key.public_key, "4.1"));
        EXPECT_FALSE(signature_verifies(exe + ".sig", exe, key.public_key, "4.0"));
      }
      EXPECT_TRUE(signature_verifies(exe + ".sig2", exe, key.public_key, "4.1", f.platform));
      EXPECT_FALSE(signature_verifies(exe + ".sig2", exe, key.public_key, "4.0", f.platform));
    }
  }
}

TEST(Sign, WarnsWhenOthersMayAccessTheKey) {
  struct Case {
    fs::perms mode;
    bool warns;
  };
  using p = fs::perms;
  const Case cases[] = {
      {p::owner_read | p::owner_write, false},
      {p::owner_read, false},
      {p::owner_read | p::owner_write | p::group_read, true},
      {p::owner_read | p::owner_write | p::others_read, true},
  };
  TempDir dir;
  const Key key = keygen(dir);
  write_file(dir / "file", launcher_bytes(elf_head(), "4.1", 1));
  for (const Case& c : cases) {
    fs::permissions(key.path, c.mode);
    const Result run = tool("sign " + shell_quote(key.path) + " --version 4.1 " + shell_quote(dir / "file"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("warning:") != std::string::npos, c.warns)
        << "mode " << static_cast<unsigned>(c.mode) << "\n"
        << run.output;
  }
}

TEST(Sign, RefusesWhatIsNotAPrivateKey) {
  TempDir keys;
  const Key key = keygen(keys);
  std::string public_pem;
  ASSERT_EQ(run_command("openssl pkey -pubout -in " + shell_quote(key.path), public_pem), 0) << public_pem;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
  };
  const Case cases[] = {
      {"no key file", std::nullopt},
      {"text", "not a key\n"},
      {"the public key", public_pem},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.content) write_file(dir / "k.pem", *c.content);
    write_file(dir / "file", launcher_bytes(elf_head(), "4.1", 1));
    const Result run = tool("sign " + shell_quote(dir / "k.pem") + " --version 4.1 " + shell_quote(dir / "file"));
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
    EXPECT_FALSE(fs::exists(dir / "file.sig")) << c.name;
  }
}

TEST(PublishLauncher, WritesTheExecutableItsSignatureAndItsVersionFile) {
  struct Case {
    std::string executable;
    std::string remote_name, version_file;
    const char *platform, *other_platform;
  };
  const Case cases[] = {
      {launcher_bytes(elf_head(), "4.1", 3), "Quelvar-linux", "Quelvar-linux.dat", "linux-x86_64", "windows-x86_64"},
      {launcher_bytes(pe_head(), "4.1", 4), "Quelvar.exe", "Quelvar.dat", "windows-x86_64", "linux-x86_64"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Key key = keygen(dir);
    write_file(dir / "build/launcher", c.executable);
    fs::create_directory(dir / "release");
    const Result run = publish_launcher(dir / "release", "4.1", key, dir / "build/launcher");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string exe = dir / ("release/" + c.remote_name);
    EXPECT_EQ(read_file(exe), c.executable) << c.remote_name;
    // The old ".sig" binds no platform: only --legacy-sig writes it.
    EXPECT_FALSE(fs::exists(exe + ".sig")) << c.remote_name;
    const Result legacy = publish_launcher(dir / "release", "4.1", key, dir / "build/launcher", " --legacy-sig");
    ASSERT_EQ(legacy.status, 0) << legacy.output;
    EXPECT_TRUE(signature_verifies(exe + ".sig", exe, key.public_key, "4.1"));
    EXPECT_TRUE(signature_verifies(exe + ".sig2", exe, key.public_key, "4.1", c.platform));
    EXPECT_FALSE(signature_verifies(exe + ".sig2", exe, key.public_key, "4.1", c.other_platform));
    EXPECT_EQ(read_file(dir / ("release/" + c.version_file)), "4.1\r\n");
    EXPECT_EQ(printed_key(run.output), key.public_key);
  }
}

TEST(PublishLauncher, RefusesWhatIsNoExecutableOfThePlatform) {
  struct Case {
    const char* what;
    std::string executable;
    const char* platform_option;
    bool of_neither_platform;  // then 'sign', which takes either, refuses it too
  };
  const Case cases[] = {
      {"a Windows executable for linux", launcher_bytes(pe_head(), "4.1", 5), " --platform linux", false},
      {"a Linux executable for windows", launcher_bytes(elf_head(), "4.1", 5), " --platform windows", false},
      {"a 32-bit Linux executable", launcher_bytes(elf_head({.elf_class = 1}), "4.1", 5), "", true},
      {"an ARM64 Windows executable", launcher_bytes(pe_head({.machine = 0xaa64}), "4.1", 5), "", true},
      {"a Windows DLL", launcher_bytes(pe_head({.characteristics = 0x2022}), "4.1", 5), " --platform windows", true},
      {"a shell script", launcher_bytes("#!/bin/sh\n", "4.1", 5), " --platform linux", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Key key = keygen(dir);
    write_file(dir / "launcher", c.executable);
    fs::create_directory(dir / "release");
    const Result run = publish_launcher(dir / "release", "4.1", key, dir / "launcher", c.platform_option);
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
    EXPECT_TRUE(fs::is_empty(dir / "release")) << c.what;
    if (!c.of_neither_platform) continue;
    const Result sign = tool("sign " + shell_quote(key.path) + " --version 4.1 " + shell_quote(dir / "launcher"));
    EXPECT_EQ(sign.status, 1) << c.what << "\n" << sign.output;
    EXPECT_FALSE(fs::exists(dir / "launcher.sig")) << c.what;
  }
}

TEST(PublishLauncher, RefusesAnExecutableBuiltAsAnotherVersion) {
  struct Case {
    const char* what;
    std::string executable;
  };
  const Case cases[] = {
      {"no version mark", elf_head() + random_bytes(5000, 8)},
      {"built as 4.0", launcher_bytes(elf_head(), "4.0", 9)},
      {"built as 4.1.0", launcher_bytes(elf_head(), "4.1.0", 10)},
      {"two marks that disagree", launcher_bytes(elf_head(), "4.1", 11) + launcher_bytes("", "4.0", 12)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Key key = keygen(dir);
    write_file(dir / "launcher", c.executable);
    fs::create_directory(dir / "release");
    const Result publish = publish_launcher(dir / "release", "4.1", key, dir / "launcher");
    EXPECT_EQ(publish.status, 1) << c.what << "\n" << publish.output;
    EXPECT_TRUE(fs::is_empty(dir / "release")) << c.what;
    const Result sign = tool("sign " + shell_quote(key.path) + " --version 4.1 " + shell_quote(dir / "launcher"));
    EXPECT_EQ(sign.status, 1) << c.what << "\n" << sign.output;
    EXPECT_FALSE(fs::exists(dir / "launcher.sig")) << c.what;
  }
}

TEST(PublishLauncher, ReadsTheVersionTheRealLauncherWasBuiltWith) {
  TempDir dir;
  const Key key = keygen(dir);
  const std::string console = std::string(QUELVAR_BINARY_DIR) + "/quelvar-console";
  const std::string built_as(quelvar::LAUNCHER_VERSION);
  const Result other = publish_launcher(dir / "other", built_as + ".1", key, console);
  EXPECT_EQ(other.status, 1) << other.output;
  const Result same = publish_launcher(dir / "same", built_as, key, console);
  EXPECT_EQ(same.status, 0) << same.output;
}

// The launcher version a build folder was configured with; empty when it
// has no cache.
std::string configured_version(const std::string& build_dir) {
  std::error_code ec;
  if (!fs::exists(build_dir + "/CMakeCache.txt", ec)) return {};
  std::istringstream lines(read_file(build_dir + "/CMakeCache.txt"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("LAUNCHER_VERSION:")) return line.substr(line.find('=') + 1);
  return {};
}

// The cross-built launcher, as the build leaves it and stripped as a release
// ships it: the mark must survive in the PE file, and the tool offers it to
// Windows launchers under the names they fetch.
TEST(PublishLauncher, SignsTheCrossBuiltWindowsLauncher) {
  const std::string win_build = QUELVAR_WINDOWS_BUILD_DIR;
  const std::string built_as = configured_version(win_build);
  std::error_code ec;
  if (built_as.empty() || !fs::exists(win_build + "/quelvar.exe", ec))
    GTEST_SKIP() << "no Windows build with the launcher in " << win_build;
  TempDir dir;
  const Key key = keygen(dir);
  fs::copy_file(win_build + "/quelvar.exe", dir / "as-built.exe");
  fs::copy_file(win_build + "/quelvar.exe", dir / "stripped.exe");
  std::string output;
  ASSERT_EQ(run_command("x86_64-w64-mingw32-strip " + shell_quote(dir / "stripped.exe"), output), 0) << output;
  for (const char* name : {"as-built.exe", "stripped.exe"}) {
    const std::string release = dir / (std::string("release-") + name);
    const Result run = publish_launcher(release, built_as, key, dir / name);
    ASSERT_EQ(run.status, 0) << name << "\n" << run.output;
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(release))
      written.push_back(quelvar::util::path_text(entry.path().filename()));
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"Quelvar.dat", "Quelvar.exe", "Quelvar.exe.sig2"})) << name;
    EXPECT_EQ(read_file(release + "/Quelvar.exe"), read_file(dir / name)) << name;
    EXPECT_TRUE(signature_verifies(release + "/Quelvar.exe.sig2", release + "/Quelvar.exe", key.public_key, built_as,
                                   "windows-x86_64"));
    EXPECT_EQ(read_file(release + "/Quelvar.dat"), built_as + "\r\n") << name;
    const Result other = publish_launcher(dir / "other", built_as + ".1", key, dir / name);
    EXPECT_EQ(other.status, 1) << name << "\n" << other.output;
  }
}

TEST(Publish, LeavesTheLaunchersAndTheirSignaturesOutOfTheList) {
  TempDir dir;
  const Key key = keygen(dir);
  const std::string release = dir / "release";
  write_file(release + "/data/game.pak", "game data");
  write_file(dir / "linux", launcher_bytes(elf_head(), "4.1", 6));
  write_file(dir / "windows", launcher_bytes(pe_head(), "4.1", 7));
  for (const char* exe : {"linux", "windows"}) {
    const Result run = publish_launcher(release, "4.1", key, dir / exe);
    ASSERT_EQ(run.status, 0) << run.output;
  }
  const Result run = tool("publish " + shell_quote(release) + " --version 1.08");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(read_file(release + "/UpdateList.dat"),
            "[FILES]\r\nTest_mainfold\\data\\game.pak 9 " + platform::md5_hex("game data") + "\r\n");
}

}  // namespace
